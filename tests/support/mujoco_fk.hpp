#pragma once
// Forward kinematics by MuJoCo, the consumer of the URDFs we write: the
// world position of one link with named joints set. The URDF is loaded from
// a copy beside it that keeps every link (mujoco_compiler.hpp). Link
// mujoco::mujoco.
#include <mujoco/mujoco.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "kinemora/fs.hpp"
#include "support/mujoco_compiler.hpp"

namespace kinemora::testing {

// The link's centre of mass (or, with `frame_origin`, its frame's origin) in
// the world frame with `joints` (name -> position) set and every other joint
// at zero; std::runtime_error when MuJoCo refuses the file or lacks a name.
inline std::array<double, 3> mujoco_link_position(const std::filesystem::path& urdf, const std::string& link,
                                                  const std::map<std::string, double>& joints,
                                                  bool frame_origin = false) {
  const std::filesystem::path copy = urdf.parent_path() / "mujoco_fk.urdf";
  write_text_atomic(copy, with_full_mujoco_compiler(read_text_file(urdf)));
  char error[1000] = "";
  mjModel* model = mj_loadXML(copy.c_str(), nullptr, error, sizeof error);
  std::filesystem::remove(copy);
  if (!model) throw std::runtime_error(std::string("MuJoCo refused the URDF: ") + error);
  mjData* data = mj_makeData(model);
  std::string missing;
  for (const auto& [name, value] : joints) {
    const int j = mj_name2id(model, mjOBJ_JOINT, name.c_str());
    if (j < 0) missing = name;
    else data->qpos[model->jnt_qposadr[j]] = value;
  }
  const int body = mj_name2id(model, mjOBJ_BODY, link.c_str());
  std::array<double, 3> at{};
  if (body >= 0 && missing.empty()) {
    mj_kinematics(model, data);
    const mjtNum* p = (frame_origin ? data->xpos : data->xipos) + 3 * body;
    at = {p[0], p[1], p[2]};
  }
  mj_deleteData(data);
  mj_deleteModel(model);
  if (!missing.empty()) throw std::runtime_error("MuJoCo model has no joint " + missing);
  if (body < 0) throw std::runtime_error("MuJoCo model has no body " + link);
  return at;
}

}  // namespace kinemora::testing
