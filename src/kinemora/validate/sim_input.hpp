#pragma once
// Checks a URDF before the physics engine sees it, and writes the copy the
// engine loads.
//
// The URDF is untrusted input: the engine ends the process on some inputs
// (unknown joint types among them), so everything it cannot handle is refused
// here with a message. Checked: well-formed XML with a <robot> root; link and
// joint names present and unique; joint types the engine knows ("revolute",
// "continuous", "prismatic", "fixed", "floating", "planar", exactly so
// spelled); every joint's parent and child are declared links; the links form
// one tree; every mesh reference is a plain path that stays inside the URDF's
// own folder (relative to it, or absolute and inside it, symbolic links
// resolved) in a format the engine reads (binary STL, OBJ).
//
// The engine copy is a ScratchFile (scratch_file.hpp) in the URDF's own
// folder, under that folder's guard: it has no name and goes with the
// EngineInput, or with the process when a run is killed. It differs from the input only in that mesh
// references are the resolved absolute paths and any <mujoco> element is
// replaced by compiler settings that keep mesh paths whole, keep fixed links
// as bodies of their own and keep visual geometry. The physics screen's copy
// (EngineCopy::Screen) discards the visual geometry instead (the screen needs
// only the collision geometry and the inertials, and loading the visual
// meshes was most of its load time) and turns the engine's own contact pass
// off: the screen measures overlap with the narrow-phase functions alone, and
// the trial step the engine takes while compiling would otherwise reserve
// room for every pair of bodies, which fails for a model of a few thousand
// links. A mesh that does not exist is passed on, so the engine reports it.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "kinemora/validate/scratch_file.hpp"

namespace kinemora::validate {

class UrdfRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the engine copy is for: a whole model (visual geometry kept) or the
// physics screen (see above).
enum class EngineCopy { Whole, Screen };

class EngineInput {
 public:
  EngineInput() = default;

  const std::filesystem::path& urdf_path() const { return urdf_path_; }
  // Declared type of every joint, by joint name (raw bytes of the file).
  const std::map<std::string, std::string>& joint_types() const { return joint_types_; }

 private:
  friend EngineInput prepare_engine_input(const std::filesystem::path& urdf_path, EngineCopy use);
  std::optional<ScratchFile> copy_;
  std::filesystem::path urdf_path_;
  std::map<std::string, std::string> joint_types_;
};

// Throws UrdfRefusedError for a URDF the engine must not see, and
// std::runtime_error when the file cannot be read or the copy not written.
EngineInput prepare_engine_input(const std::filesystem::path& urdf_path, EngineCopy use = EngineCopy::Whole);

}  // namespace kinemora::validate
