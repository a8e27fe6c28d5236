#include "kinemora/cli/correction_rows.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <map>
#include <numbers>
#include <utility>

#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/corpus/flywheel.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/model/canon_axis.hpp"
#include "kinemora/orient/orient.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/loading.hpp"
#include "kinemora/pipeline/options.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

std::string text_at(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool given(const Json& v) {
  return !v.is_null() && !(v.is_string() && v.get<std::string>().empty()) && !(v.is_array() && v.empty());
}

// The source file when it is a regular file inside the root.
std::optional<fs::path> usable_source(const std::string& src, const fs::path& root) {
  if (src.empty() || src.rfind("http", 0) == 0) return std::nullopt;
  std::error_code ec;
  const fs::path file = fs::canonical(src, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const auto rel = file.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return file;
}

std::optional<Triple> axis_of(const Json& axis) {
  if (!axis.is_array() || axis.size() != 3) return std::nullopt;
  Triple a{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!axis[i].is_number()) throw std::invalid_argument("a corrected axis holds a value that is not a number");
    a[i] = axis[i].get<double>();
  }
  return a;
}

Json axis_name(const std::optional<Triple>& axis) {
  return axis ? Json(std::string(model::canon_axis(*axis).name)) : Json();
}

orient::Vec3 vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// The turn a conversion gives the re-derived robot before it writes the
// joints a reviewer sees: the same parts and joints always get the same turn,
// so it is asked again, on copies, and the features keep the input's frame.
std::optional<orient::Mat3> conversion_turn(const pipeline::Parts& parts, const pipeline::Joints& joints,
                                            const pipeline::PipelineOptions& options) {
  if (!options.orient.turns()) return std::nullopt;
  pipeline::Parts turned_parts = parts;
  pipeline::Joints turned_joints = joints;
  return orient::orient_assembly(turned_parts, turned_joints);
}

// The turn a record says its conversion gave the input: its "transform"'s
// rotation rows, or none where the transform is null (the input kept its
// frame). Absent (a record written before the log kept it): not known.
struct RecordedTurn {
  bool known = false;
  std::optional<orient::Mat3> turn;
};

RecordedTurn recorded_turn(const Json& record) {
  const auto it = record.find("transform");
  if (it == record.end()) return {};
  try {
    return {true, orient::transform_rotation(*it)};
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("a correction record's transform holds no 3 x 3 rotation");
  }
}

// Whether the axis the review showed ("from", written after the conversion's
// turn) is the re-derived one as it stands and not the re-derived one turned:
// the conversion the person reviewed kept the input's frame. Either sense of
// a line counts; without a "from" or a re-derived axis nothing says so.
bool reviewed_unturned(const Json& changes, const JointPrediction& joint, const orient::Mat3& turn) {
  const auto entry = changes.find("axis");
  if (entry == changes.end() || !entry->is_object() || !joint.axis) return false;
  const auto from = entry->find("from");
  if (from == entry->end() || !from->is_array() || from->size() != 3) return false;
  orient::Vec3 f;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*from)[i].is_number()) return false;
    f[static_cast<Eigen::Index>(i)] = (*from)[i].get<double>();
  }
  const orient::Vec3 a = vec(*joint.axis).normalized();
  if (!(f.norm() >= 1e-9) || !f.allFinite() || !a.allFinite()) return false;
  f.normalize();
  const double near = std::cos(model::kCanonAxisToleranceDeg * std::numbers::pi / 180.0);
  return std::abs(f.dot(a)) >= near && std::abs(f.dot(turn * a)) < near;
}

// The axis label as a world direction of the input's frame, the frame the
// features are in: the person's axis is written in the turned robot's joint
// frame, so it is turned back and read through the re-derived joint's frame;
// the re-derived axis is read through that frame alone.
std::optional<Triple> label_axis(const Json& human, const Json& changes, const JointPrediction& joint,
                                 const std::optional<orient::Mat3>& turn, bool turn_known) {
  if (!given(human)) return assemble::world_axis(joint);
  std::optional<Triple> a = axis_of(human);
  if (!a) return std::nullopt;
  JointPrediction set = joint;
  set.axis = a;
  if (turn && (turn_known || !reviewed_unturned(changes, joint, *turn))) {
    const orient::Vec3 back = turn->transpose() * vec(*a);
    set.axis = Triple{back[0], back[1], back[2]};
  }
  return assemble::world_axis(set);
}

}  // namespace

CorrectionRows build_correction_examples(const fs::path& corrections_path, const fs::path& out_path,
                                         const fs::path& sources_root) {
  const std::vector<Json> records = corpus::load_correction_records(corrections_path);
  pipeline::PipelineOptions options;
  options.physics.validate_sim = false;
  CorrectionRows result;
  result.out = out_path.string();
  std::string text;
  for (const Json& record : records) {
    if (!record.is_object()) throw std::invalid_argument("a correction record is not an object");
    const auto c = record.find("corrections");
    const std::optional<fs::path> src = usable_source(text_at(record, "source_input"), sources_root);
    if (!src || c == record.end() || !c->is_array() || c->empty()) {
      ++result.skipped;
      continue;
    }
    pipeline::Parts parts;
    pipeline::Joints joints;
    RecordedTurn turn;
    try {
      turn = recorded_turn(record);
      auto loaded = ingest::load_assembly(*src, pipeline::load_options(options.input.environment));
      if (options.input.normalize && !is_brep_file(*src)) ingest::normalize_assembly(loaded);
      std::tie(parts, joints) = pipeline::prepare_parts_and_joints(*src, std::move(loaded), options.derivation);
      if (!turn.known) turn.turn = conversion_turn(parts, joints, options);
    } catch (const std::exception&) {
      ++result.skipped;
      continue;
    }
    std::map<std::string, const AssemblyPart*> by_name;
    for (const auto& p : parts) by_name[p.mesh.name] = &p;
    std::map<std::pair<std::string, std::string>, const JointPrediction*> by_pair;
    for (const auto& j : joints) by_pair[{j.parent, j.child}] = &j;
    bool wrote = false;
    for (const Json& fix : *c) {
      if (!fix.is_object()) throw std::invalid_argument("a correction entry is not an object");
      const std::string parent = text_at(fix, "parent"), child = text_at(fix, "child");
      const auto j = by_pair.find({parent, child});
      const auto p = by_name.find(parent), ch = by_name.find(child);
      if (j == by_pair.end() || p == by_name.end() || ch == by_name.end()) continue;
      const Json changes = fix.contains("changes") && fix["changes"].is_object() ? fix["changes"] : Json::object();
      const Json kind = corpus::corrected_value(changes, "kind");
      const Json axis = corpus::corrected_value(changes, "axis");
      std::string robot = text_at(record, "robot_name");
      if (robot.empty()) robot = parent;
      Json row = Json::object();
      row["robot"] = robot;
      row["source"] = "human:correction";
      row["parent"] = parent;
      row["child"] = child;
      row["features"] = ml::feature_json(ml::joint_features(*p->second, *ch->second, j->second->origin_xyz));
      row["type"] = given(kind) && kind.is_string() ? kind.get<std::string>() : std::string(to_string(j->second->kind));
      row["axis_canonical"] = axis_name(label_axis(axis, changes, *j->second, turn.turn, turn.known));
      text += dataset::jsonl_text(row);
      text += '\n';
      ++result.rows;
      wrote = true;
    }
    if (wrote) ++result.robots;
  }
  if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
  write_text_atomic(out_path, text);
  return result;
}

}  // namespace kinemora::cli
