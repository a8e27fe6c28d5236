#include "kinemora/cli/correction_rows.hpp"

#include <exception>
#include <map>
#include <utility>

#include "kinemora/corpus/flywheel.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/model/canon_axis.hpp"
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

Json axis_name(const Json& axis) {
  if (!axis.is_array() || axis.size() != 3) return Json();
  std::array<double, 3> a{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!axis[i].is_number()) throw std::invalid_argument("a corrected axis holds a value that is not a number");
    a[i] = axis[i].get<double>();
  }
  return std::string(model::canon_axis(a).name);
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
    try {
      auto loaded = ingest::load_assembly(*src, pipeline::load_options(options.input.environment));
      if (options.input.normalize && !is_brep_file(*src)) ingest::normalize_assembly(loaded);
      std::tie(parts, joints) = pipeline::prepare_parts_and_joints(*src, std::move(loaded), options.derivation);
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
      Json derived_axis;
      if (j->second->axis)
        derived_axis = Json::array({(*j->second->axis)[0], (*j->second->axis)[1], (*j->second->axis)[2]});
      std::string robot = text_at(record, "robot_name");
      if (robot.empty()) robot = parent;
      Json row = Json::object();
      row["robot"] = robot;
      row["source"] = "human:correction";
      row["parent"] = parent;
      row["child"] = child;
      row["features"] = ml::feature_json(ml::joint_features(*p->second, *ch->second, j->second->origin_xyz));
      row["type"] = given(kind) && kind.is_string() ? kind.get<std::string>() : std::string(to_string(j->second->kind));
      row["axis_canonical"] = axis_name(given(axis) ? axis : derived_axis);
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
