#pragma once
// The physics screen of a written URDF: the one physics check of a URDF.
//
// simulate_urdf loads the URDF into a headless MuJoCo engine, root link fixed
// to the world, and screens every movable joint for no motion, self-collision
// against non-adjacent links and instability (joint_screen.hpp); the joints
// whose child links are named in `estimate_limits_for` also get the
// self-collision limit sweep. Nothing is simulated over time: joints are
// placed, kinematics evaluated and contacts measured.
//
// It never throws for a bad URDF or an engine failure: the report then has
// `available` false, engine "mujoco" and the error text, and no results. An
// engine library that cannot be used gives engine "mujoco-missing". Mesh
// references resolve relative to the URDF's folder and may not leave it.
// Calls may run on several threads at once; loading is serialised.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/validate/sim_report.hpp"

namespace kinemora::validate {

struct SimulateOptions {
  int samples = SWEEP_SAMPLES;            // joint values per joint; at least 2 for a spread
  double motion_eps = MOTION_EPS;         // least motion of a real degree of freedom
  double penetration_tol = PENETRATION_TOL;  // extra overlap, metres, that counts as collision
  std::optional<std::set<std::string>> estimate_limits_for;  // child link names to sweep; absent or empty: none
  // Engine state the further screening states may hold together (each is a
  // copy of the loaded model's state, MiB each); the results are the same
  // for any number of states.
  std::size_t twin_state_budget = std::size_t{4} << 20;
  // Folders besides the URDF's own that its meshes may lie in (see
  // prepare_engine_input); empty: the URDF's folder only.
  std::vector<std::filesystem::path> mesh_folders;
};

// True when the physics engine is part of this build. Loads and initialises
// nothing, raises nothing.
bool simulate_available() noexcept;

SimReport simulate_urdf(const std::filesystem::path& urdf_path, const SimulateOptions& options = {});

// The pairs of links whose collision geometry overlaps in the URDF's home
// pose (every joint at 0, or at the bound nearer 0 when its range leaves 0
// out), measured as the screen measures overlap, adjacent links included:
// each pair's names in order, the pairs sorted, each once. A planner that
// checks the home pose for self-collision finds exactly these. Absent when
// the engine cannot be used or the URDF cannot be loaded.
std::optional<std::vector<std::pair<std::string, std::string>>> home_contacts(
    const std::filesystem::path& urdf_path, const std::vector<std::filesystem::path>& mesh_folders = {});

}  // namespace kinemora::validate
