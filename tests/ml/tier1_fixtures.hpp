#pragma once
// Generated training data and model folders for the tier-1 tests.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/boosted_classifier.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/tier1_predictor.hpp"

namespace kinemora::ml::testing {

namespace shapes = geometry::shapes;
using geometry::Vec3;

inline AssemblyPart part(const std::string& name, const geometry::TriMesh& mesh) {
  return AssemblyPart{shapes::as_part(name, mesh)};
}

inline std::vector<std::string> feature_names() { return {FEATURE_NAMES.begin(), FEATURE_NAMES.end()}; }

// A model that always answers `label` (one class), or, with `second`, a model
// that finds both labels equally likely on every row.
inline void write_model(const std::filesystem::path& file, const std::string& label,
                        const std::optional<std::string>& second = std::nullopt) {
  std::vector<std::string> labels = {label, second.value_or(label)};
  const auto model = BoostedClassifier::fit(std::vector<double>(2 * FEATURE_NAMES.size(), 0.0), labels, {1.0, 1.0},
                                            feature_names());
  std::filesystem::create_directories(file.parent_path());
  model->save(file);
}

inline void write_constant_models(const std::filesystem::path& dir, const std::string& type,
                                  const std::optional<std::string>& axis) {
  write_model(dir / kJointTypeModelFile, type);
  if (axis) write_model(dir / kJointAxisModelFile, *axis);
}

// A joint candidate of a generated assembly and the label a person would give.
struct Candidate {
  AssemblyPart parent;
  AssemblyPart child;
  Triple interface_xyz;
  std::string type;
  std::optional<std::string> axis;
};

// Per robot: rods turning about z in a plate (revolute, "+Z"), flat sliders
// (prismatic, "+X") and blocks bolted on (fixed), of varied sizes.
inline std::vector<Candidate> generated_candidates(int robot) {
  std::vector<Candidate> out;
  const AssemblyPart base = part("base", shapes::box(Vec3(0.3, 0.3, 0.02)));
  for (int k = 0; k < 6; ++k) {
    const double s = 1.0 + 0.15 * k + 0.05 * robot;
    out.push_back({base, part("rod", shapes::cylinder(0.01 * s, 0.12 * s, 24)), {0, 0, -0.06 * s}, "revolute", "+Z"});
    out.push_back({base, part("slider", shapes::box(Vec3(0.08 * s, 0.03 * s, 0.004 * s))), {0.04 * s, 0, 0},
                   "prismatic", "+X"});
    out.push_back({base, part("block", shapes::box(Vec3(0.05 * s, 0.045 * s, 0.04 * s))), {0, 0, 0}, "fixed",
                   std::nullopt});
  }
  return out;
}

// One JSON line per candidate of robots 0 .. n_robots-1.
inline std::string examples_text(int n_robots) {
  std::string text;
  for (int r = 0; r < n_robots; ++r) {
    for (const Candidate& c : generated_candidates(r)) {
      Json row = Json::object();
      row["features"] = feature_json(joint_features(c.parent, c.child, c.interface_xyz));
      row["type"] = c.type;
      row["axis_canonical"] = c.axis ? Json(*c.axis) : Json(nullptr);
      row["robot"] = "robot_" + std::to_string(r);
      text += dump_json(row, JsonStyle::Compact) + "\n";
    }
  }
  return text;
}

}  // namespace kinemora::ml::testing
