#pragma once
// Prepared parts and joints -> a validated robot model written as
// <out_dir>/<robot>.urdf, and the ConversionResult describing it.
//
// assemble_and_export(robot, parts, joints, out_dir, mesh_dir, options):
//   1. build_robot (assemble/) writes the visual meshes into mesh_dir and
//      collects the inertia-quality entries of approximated masses;
//   2. the model is built (structural validation on) and run through
//      validate_robot: one "[<SEVERITY>] <title>: <message>" line per error,
//      then per warning (other levels dropped);
//   3. inertia lines (inertia_lines below), then the builder's own warning
//      lines;
//   4. the URDF text (header comment naming the robot, kinemora and the local
//      time) gets the user's sensor blocks through `inject_user_sensors` when
//      sensors are given (without that service: an "[INFO] " line), and is
//      written atomically, replacing an earlier file.
// Result fields: robot_name, urdf_path, mesh_dir, num_links / num_joints of
// the built model (builder-added links and joints included),
// validation_warnings, inertia_quality (unfiltered), joints (a copy of the
// list given), ports ({"name", "parent", "xyz", "rpy"} per port). Also
// returns the mesh files the URDF references (file names in mesh_dir), which
// is what this run wrote there for the visuals. Errors of any step reach the
// caller; visual files already written stay.
//
// inertia_lines(entries): "[ERROR] ..." for hull-fallback masses, "[WARNING]
// ..." for voxel estimates, "[WARNING] ..." for masses filling over 95 % of
// their box (method not "mirtich_repaired"), each only when non-empty, each
// list in entry order; masses printed with three decimals.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/assemble/link_geometry.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::pipeline {

struct ExportOptions {
  std::optional<std::vector<PortFrame>> ports;
  std::vector<Json> user_sensors;
  bool visual_simplify = true;
  std::optional<std::string> robot_class;
  std::optional<bool> static_base;
  std::string mesh_file_prefix;  // put before every mesh file name written (finalize.hpp, stage 1)
  // Splices sensor blocks into URDF text; empty: not available.
  std::function<std::string(const std::string&, const std::vector<Json>&)> inject_user_sensors;
  // Mass properties computed ahead from the parts as they are, by part index
  // (null: computed while building).
  const std::vector<assemble::PreparedMass>* masses = nullptr;
};

struct ExportOutcome {
  ConversionResult result;
  std::filesystem::path urdf_path;
  std::vector<std::filesystem::path> mesh_files;  // referenced by the URDF, in mesh_dir
};

std::vector<std::string> inertia_lines(const std::vector<Json>& entries);

ExportOutcome assemble_and_export(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                                  const std::vector<JointPrediction>& joints, const std::filesystem::path& out_dir,
                                  const std::filesystem::path& mesh_dir, const ExportOptions& options = {});

}  // namespace kinemora::pipeline
