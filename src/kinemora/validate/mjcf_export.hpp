#pragma once
// MJCF, `<robot>.mjcf.xml`, compiled by MuJoCo from a written URDF, then
// given the edits of formats::improve_mjcf_fidelity, with loop joints
// formats::add_loop_equalities, the URDF's mimic joints as joint
// equalities (formats::add_mimic_equalities_text), and its joint ranges and
// stated dampings as written (formats::restate_urdf_ranges_text,
// formats::restate_urdf_damping_text), and the links it leaves without mass
// as massless (formats::keep_massless_links_text; export/mjcf.hpp).
//
// export_mjcf(urdf_path, out_path, loop_joints):
//   1. out_path empty: formats::mjcf_default_path(urdf_path);
//   2. MuJoCo unusable (library and headers differ): MjcfUnavailableError,
//      before any file is touched;
//   3. the URDF goes through prepare_engine_input with `mesh_folders`
//      (refused input is UrdfRefusedError): a temporary copy with mesh paths whole
//      (strippath="false"), fixed links kept as bodies and visuals kept; the
//      engine loads that copy and saves the last loaded model as MJCF to a
//      scratch file beside out_path (scratch_file.hpp), both under
//      engine_load_mutex (saving reads the engine's last
//      loaded model, so no other load may come between), and one forward pass
//      gives every body's home position and rotation (a loop joint's
//      origin_xyz is a world point at that pose); engine errors are SimEngineError and
//      no output is written when the load fails;
//   4. the three passes (fail-soft); with `floating_base` (the base the URDF
//      leaves unanchored) the root body gets a free joint
//      (formats::free_floating_base_text; its errors pass through and nothing
//      is written, since a welded copy of a floating robot is wrong); the text
//      then replaces out_path atomically (a link there is replaced, a folder
//      linked out of a guarded output is refused); out_path is returned.
// The output folder must exist. Any thread; loads are serialised.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::validate {

class MjcfUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether export_mjcf can run: the linked MuJoCo matches its headers. Never
// throws; asks again on every call.
bool mjcf_available() noexcept;

std::filesystem::path export_mjcf(const std::filesystem::path& urdf_path, const std::filesystem::path& out_path = {},
                                  const std::vector<JointPrediction>& loop_joints = {}, bool floating_base = false,
                                  const std::vector<std::filesystem::path>& mesh_folders = {});

}  // namespace kinemora::validate
