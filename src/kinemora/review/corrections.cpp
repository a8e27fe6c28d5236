#include "kinemora/review/corrections.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kinemora/safe_path.hpp"

namespace kinemora::review {

namespace {

const std::vector<std::string>& diff_fields() {
  static const std::vector<std::string> fields = {"kind", "axis", "limits", "actuated", "parent", "mimic"};
  return fields;
}

}  // namespace

// Rows whose parents close a cycle, or that place one child twice, cannot be
// exported as a tree; the row named is the one that closes the problem.
// Linear in the rows: every link is walked up from at most once, so a long
// chain costs no more than a flat list.
void check_tree(const ReviewDocument& doc) {
  std::unordered_map<std::string_view, const JointReview*> by_child;
  by_child.reserve(doc.joints.size());
  for (const auto& row : doc.joints) {
    if (row.parent == row.child)
      throw InvalidReviewError(row.label() + ": a link cannot be its own parent");
    if (!by_child.emplace(row.child, &row).second)
      throw InvalidReviewError(row.label() + ": link '" + row.child + "' is already the child of joint " +
                               by_child.at(row.child)->label().substr(6));
  }
  // Links whose walk up reached a root: no cycle lies above them.
  std::unordered_set<std::string_view> cleared;
  cleared.reserve(doc.joints.size());
  for (const auto& row : doc.joints) {
    // The walk from this row's child: each link once, in order, until a root,
    // a cleared link, or a link seen before on this walk (a cycle).
    std::vector<std::string_view> path{row.child};
    std::unordered_set<std::string_view> on_path{row.child};
    std::string_view at = row.parent;
    for (;;) {
      if (cleared.contains(at)) break;
      if (!on_path.insert(at).second) {
        std::string chain;
        for (const std::string_view link : path) chain.append(link).append(" -> ");
        chain.append(at);
        throw InvalidReviewError(row.label() + ": the edited parents form a cycle (" + chain + ")");
      }
      path.push_back(at);
      const auto it = by_child.find(at);
      if (it == by_child.end()) break;
      at = it->second->parent;
    }
    cleared.insert(path.begin(), path.end());
  }
}

// The robot name becomes file names under the output folder; a hand-edited
// document must not steer them elsewhere.
void check_robot_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw InvalidReviewError("robot_name '" + name + "' is not a plain file name; cannot write the package");
  // Control characters can stand in no XML document (and would reach the
  // terminal raw): the name is refused, shown escaped.
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      throw InvalidReviewError("robot_name " + dump_json(Json(name), JsonStyle::Compact, true) +
                               " holds control characters; cannot write the package");
  }
  if (name.size() > kMaxPathComponentBytes)
    throw InvalidReviewError("robot_name is " + std::to_string(name.size()) + " bytes long; a file name holds at most " +
                             std::to_string(kMaxPathComponentBytes) + " bytes, so use a shorter name");
}

Json current_values(const JointReview& row) {
  Json v = Json::object();
  v["kind"] = row.normalized_kind();
  // In the frame the inferred axis was written in, as "from" is.
  const auto axis = row.axis_as_inferred();
  v["axis"] = axis ? Json(*axis) : Json();
  v["limits"] = row.limits ? Json(*row.limits) : Json();
  v["actuated"] = row.actuated ? Json(*row.actuated) : Json();
  v["parent"] = row.parent;
  v["mimic"] = mimic_json(row.mimic);
  return v;
}

std::optional<Json> joint_diff(const JointReview& row) {
  if (!row.inferred || !row.inferred->is_object()) return std::nullopt;
  const Json& snap = *row.inferred;
  const Json current = current_values(row);
  Json changes = Json::object();
  for (const auto& field : diff_fields()) {
    if (!snap.contains(field)) continue;
    if (fields_equal(current.at(field), snap.at(field))) continue;
    changes[field] = Json{{"from", snap.at(field)}, {"to", current.at(field)}};
  }
  if (changes.empty()) return std::nullopt;
  Json record = Json::object();
  record["parent"] = row.parent;
  record["child"] = row.child;
  record["changes"] = changes;
  if (snap.contains("source") && snap.at("source").is_string() && !snap.at("source").get<std::string>().empty())
    record["inferred_source"] = snap.at("source");
  return record;
}

std::vector<Json> diff_corrections(const ReviewDocument& doc) {
  std::vector<Json> out;
  for (const auto& row : doc.joints)
    if (auto d = joint_diff(row)) out.push_back(std::move(*d));
  return out;
}

Json correction_log_record(const ReviewDocument& doc, const std::vector<Json>& corrections) {
  Json record = Json::object();
  record["record_id"] = doc.record_id ? Json(*doc.record_id) : Json();
  record["robot_name"] = doc.robot_name;
  record["source_input"] = doc.source_input;
  record["num_joints_changed"] = corrections.size();
  record["corrections"] = corrections;
  // The rows' axes are in the conversion's output frame: a reader that
  // re-derives the robot from its source needs the turn between the two
  // (null: the input kept its frame and place).
  record["transform"] = doc.transform ? *doc.transform : Json();
  return record;
}

}  // namespace kinemora::review
