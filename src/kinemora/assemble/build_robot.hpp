#pragma once
// Parts and joint predictions to a robot model, ready to build and export.
//
// build_robot(robot_name, parts, joints, mesh_dir, options):
//   1. creates mesh_dir (and missing parents);
//   2. plans the link tree (plan_link_tree: accepted joints, root, frames,
//      build order, re-parented parts, anchoring);
//   3. when anchored, adds the "world" link (tiny mass and inertia) as root
//      and hangs the root part from it by the fixed joint "j_<root>";
//   4. builds every link in order: visuals, collisions and inertial
//      (add_geometry), then its joint at the child frame minus the parent
//      frame; spherical, planar and screw joints become chains;
//   5. adds port links (tiny mass, fixed joint "j_<port>" at the port's xyz
//      minus its parent's frame, rotated by the port's rpy); ports whose parent
//      is not a part link are skipped;
//   6. clears zero position ranges of continuous joints and sets the
//      gravity-holding joint dynamics.
// Returns the builder with every link committed, neither built nor validated.
// Visual files are written into mesh_dir under unique, safe names, and each
// part's visual_path may be set. Errors of any step pass through unchanged
// (files already written stay); an empty part list throws std::out_of_range.
// Runs on the caller's thread; two builds must not share a mesh_dir at once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/engine/builder.hpp"
#include "kinemora/assemble/link_geometry.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::assemble {

struct BuildRobotOptions {
  std::optional<std::vector<PortFrame>> ports;
  std::vector<Json>* inertia_warnings = nullptr;  // appended to, in link build order
  bool visual_simplify = true;
  std::optional<std::string> robot_class;
  std::optional<bool> static_base;                // none: decided by robot class
  std::vector<std::string>* warnings = nullptr;   // "[WARNING] " lines (unusable mass/density)
  std::string mesh_file_prefix;                   // put before every visual file name written
  // Mass properties computed ahead from the parts as they are now, by part
  // index (shorter or null: the rest are computed here).
  const std::vector<PreparedMass>* masses = nullptr;
};

engine::RobotBuilder build_robot(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                                 const std::vector<JointPrediction>& joints, const std::filesystem::path& mesh_dir,
                                 const BuildRobotOptions& options = {});

}  // namespace kinemora::assemble
