#pragma once
// The physics check and the MJCF export of a URDF that came from outside (an
// upload to the doctor, an import, a change-gate candidate), run in the child
// process of run_isolated_entry (isolated.hpp), as the mesh reader runs: the
// engine's importer is not hardened against crafted files (a URDF of tens of
// thousands of links has crashed it), and a crash there must end as an error
// of the file, never take the caller with it.
//
// simulate_urdf_isolated gives what simulate_urdf gives in the child, bit for
// bit (the report crosses as its numbers' bits). Like simulate_urdf it never
// throws for the file's sake: a child that crashes, runs past its limits or
// cannot be started gives a report with `available` false, engine "mujoco"
// and an `error` that says what happened ("the physics engine crashed on this
// URDF (SIGSEGV); the file is malformed or too large for it").
//
// export_mjcf_isolated runs export_mjcf in the child; its errors come back as
// SimEngineError with the child's message (MjcfUnavailableError as itself), a
// crash or a run past the limits as SimEngineError naming the signal or the
// limit. Nothing is written when the child fails before the final rename.
//
// The entries (kSimulateUrdfEntry, kExportMjcfEntry) are listed in
// security::isolated_entries().
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/isolated.hpp"
#include "kinemora/json.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::validate {

inline constexpr const char* kSimulateUrdfEntry = "validate.simulate_urdf";
inline constexpr const char* kExportMjcfEntry = "validate.export_mjcf";

// What the child may take; wall clock and address space.
ChildLimits isolated_check_limits();

SimReport simulate_urdf_isolated(const std::filesystem::path& urdf_path, const SimulateOptions& options = {});

// No loop joints, the base as the URDF leaves it (an import's export).
std::filesystem::path export_mjcf_isolated(const std::filesystem::path& urdf_path,
                                           const std::filesystem::path& out_path = {},
                                           const std::vector<std::filesystem::path>& mesh_folders = {});

// The child's side. Args of the screen: "urdf" and the options ("samples",
// "motion_eps", "penetration_tol", "estimate_limits_for", "twin_state_budget",
// "mesh_folders" when there are any);
// its value is the report with every number as its bits. Args of the export:
// "urdf", "out" (and "mesh_folders"); its value is the written path.
IsolatedReply simulate_urdf_entry(const Json& args, const std::string& attachment);
IsolatedReply export_mjcf_entry(const Json& args, const std::string& attachment);

}  // namespace kinemora::validate
