/*
 * Rebuilds a robot package from a review document: the corrected joints and the change records
 * come from the document, the parts from its CAD source, loaded again. Two joint lists run side by
 * side and must not be mixed: the inferred one serves orientation, while the corrected one is
 * rotated with the parts and exported. Checks on the document alone run before the source is
 * loaded, and the link check follows the stages that can replace the parts list. The change record
 * is appended last, after the export has returned.
 */
#include "kinemora/review/apply.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "kinemora/errors.hpp"

namespace kinemora::review {

namespace {

namespace fs = std::filesystem;

// Each name must also be a key of current_values, since joint_diff reads it there with at(), which
// throws on a missing key.
const std::vector<std::string>& diff_fields() {
  static const std::vector<std::string> fields = {"kind", "axis", "limits", "actuated", "parent"};
  return fields;
}

bool is_cad_path(const fs::path& p) {
  std::string ext = p.extension().string();
  // std::tolower is undefined for negative char values, so the lambda takes unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".step" || ext == ".stp" || ext == ".iges" || ext == ".igs";
}

// Rows whose parents close a cycle, or that place one child twice, cannot be
// exported as a tree; the row named is the one that closes the problem.
void check_tree(const ReviewDocument& doc) {
  std::map<std::string, const JointReview*> by_child;
  for (const auto& row : doc.joints) {
    if (row.parent == row.child)
      throw InvalidReviewError(row.label() + ": a link cannot be its own parent");
    if (!by_child.emplace(row.child, &row).second)
      throw InvalidReviewError(row.label() + ": link '" + row.child + "' is already the child of joint " +
                               by_child.at(row.child)->label().substr(6));
  }
  // Climbs from each row towards the root and stops at a link that is no row's child. With a under
  // b and b under a, the chain grows to "a -> b -> a", where the second a fails to insert and the
  // error is thrown. The map must be complete before any climb, hence the separate pass above.
  for (const auto& row : doc.joints) {
    std::set<std::string> seen{row.child};
    std::string chain = row.child;
    std::string at = row.parent;
    while (true) {
      chain += " -> " + at;
      if (!seen.insert(at).second) {
        throw InvalidReviewError(row.label() + ": the edited parents form a cycle (" + chain + ")");
      }
      const auto it = by_child.find(at);
      if (it == by_child.end()) break;
      at = it->second->parent;
    }
  }
}

// The robot name becomes file names under the output folder; a hand-edited
// document must not steer them elsewhere.
void check_robot_name(const std::string& name) {
  // The length 3 keeps the NUL in the search set; built from the literal alone, the string would
  // end before it.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw InvalidReviewError("robot_name '" + name + "' is not a plain file name; cannot write the package");
}

bool close_to_identity(const std::vector<std::vector<double>>& r) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double id = i == j ? 1.0 : 0.0;
      // The negated test makes NaN count as different from the identity. The limit is 1e-8 off the
      // diagonal and about 1.001e-5 on it. Entries are indexed without a size check, so the caller
      // must have established a 3x3 shape first.
      if (!(std::abs(r[i][j] - id) <= 1e-8 + 1e-5 * std::abs(id))) return false;
    }
  return true;
}

}  // namespace

bool is_onshape_source(const std::string& source) {
  if (source.rfind("onshape:", 0) == 0) return true;
  // Both conditions are needed: a file path that contains the domain but does not start with http
  // stays a file source.
  return source.find(kOnshapeDomain) != std::string::npos && source.rfind("http", 0) == 0;
}

Json current_values(const JointReview& row) {
  Json v = Json::object();
  v["kind"] = row.normalized_kind();
  // An unset value is stored as null, not left out, so that clearing it can be recorded as a
  // change to null.
  v["axis"] = row.axis ? Json(*row.axis) : Json();
  v["limits"] = row.limits ? Json(*row.limits) : Json();
  v["actuated"] = row.actuated ? Json(*row.actuated) : Json();
  v["parent"] = row.parent;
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
    // A snapshot kind of "fixed" against a current "revolute" is stored under "kind" with "from"
    // fixed and "to" revolute.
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
  // Counts rows, not fields: a joint with a new axis and new limits adds one.
  record["num_joints_changed"] = corrections.size();
  record["corrections"] = corrections;
  return record;
}

ApplyResult apply_review(const fs::path& review_path, const std::optional<fs::path>& out_dir,
                         const ApplyStages& stages, const std::optional<pipeline::PipelineOptions>& options,
                         bool log) {
  const ReviewDocument doc = ReviewDocument::load(review_path);
  fs::path out = out_dir ? *out_dir : review_path.parent_path();
  // A review path that is a bare file name has an empty parent path, which means the current
  // folder.
  if (out.empty()) out = ".";
  if (doc.source_input.empty())
    throw std::invalid_argument(review_path.filename().string() +
                                " has no 'source_input'; cannot re-ingest the CAD. Re-run 'convert' to regenerate "
                                "a complete review document.");
  check_robot_name(doc.robot_name);
  pipeline::PipelineOptions opts = options.value_or(pipeline::PipelineOptions{});
  opts.write_review = false;
  ApplyJoints corrected = doc.corrected_joints();
  const std::vector<Json> corrections = diff_corrections(doc);
  check_tree(doc);

  ApplyParts parts;
  ApplyJoints raw_joints;
  bool derived = false;
  const std::string& source = doc.source_input;
  const bool onshape = is_onshape_source(source);
  if (onshape) {
    parts = stages.load_onshape_assembly(source);
    if (opts.normalize) stages.normalize_assembly(parts, false, true);
  } else {
    const fs::path path = source;
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined is also reported as
    // not found.
    if (!fs::exists(path, ec))
      throw EmptyInputError("source CAD file '" + source + "' (from review document) not found");
    parts = stages.load_assembly(path);
    if (opts.normalize && !is_cad_path(path)) stages.normalize_assembly(parts, true, true);
    if (opts.consolidate_rigid) {
      // The stage takes over the parts and hands back a new list together with the inferred
      // joints; the flag keeps it from running a second time for orientation.
      std::tie(parts, raw_joints) = stages.prepare_parts_and_joints(path, std::move(parts), opts);
      derived = true;
    }
  }
  if (opts.orient_up && !onshape) {
    if (!derived) {
      std::tie(parts, raw_joints) = stages.prepare_parts_and_joints(fs::path(source), std::move(parts), opts);
      derived = true;
    }
    // Calling an empty std::function would throw std::bad_function_call.
    if (stages.orient_assembly) stages.orient_assembly(parts, raw_joints);
  }

  // Names are gathered only now, because the stages above may have replaced the parts.
  std::set<std::string> links;
  for (const auto& p : parts) links.insert(p.mesh.name);
  for (const auto& row : doc.joints)
    for (const std::string* name : {&row.parent, &row.child})
      if (!links.count(*name))
        throw InvalidReviewError(row.label() + ": link '" + *name +
                                 "' is not in the assembly rebuilt from the source (the source changed, or the "
                                 "options differ from the conversion's)");

  if (opts.ground) {
    // The stage takes a joint list by reference; passing an empty one leaves the corrected joints
    // as they are.
    ApplyJoints none;
    stages.ground_assembly(parts, none);
  }
  if (opts.extra_rotation) {
    const auto& r = *opts.extra_rotation;
    const bool square = r.size() == 3 && std::all_of(r.begin(), r.end(), [](const auto& row) { return row.size() == 3; });
    if (square && !close_to_identity(r)) {
      Eigen::Matrix3d m;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
      stages.apply_rotation(parts, corrected, m);
      // Runs whenever the rotation does, even with opts.ground off.
      stages.ground_assembly(parts, corrected);
    }
  }
  ApplyResult result;
  result.result = stages.finalize(doc.robot_name, parts, corrected, out, opts);
  result.num_joints_changed = static_cast<int>(corrections.size());
  result.corrections = corrections;
  // A throw from finalize skips this step, so a failed export adds no line to the log.
  if (log && !corrections.empty())
    stages.append_log_record(out / "dataset" / "corrections.jsonl", correction_log_record(doc, corrections));
  return result;
}

}  // namespace kinemora::review
