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
// resolved), or inside one of the caller's `mesh_folders`, in a format the
// engine reads (binary STL, OBJ). Those folders are the ones a caller already
// resolved the URDF's meshes from (the doctor writes its repaired copy
// elsewhere, with absolute paths into the source package); nothing names
// them but the caller.
//
// The engine copy is a ScratchFile (scratch_file.hpp) in the URDF's own
// folder, under that folder's guard: it has no name and goes with the
// EngineInput, or with the process when a run is killed. It differs from the input only in that mesh
// references are the resolved absolute paths, a visual keeps only the first
// of several <material> elements (as ROS reads it; the engine refuses a
// repeated one) and, where that names one of the robot's own <material>
// elements, only the name (ROS gives it the robot's colour; the engine would
// take the first colour written under the name in any link), a continuous joint's <limit> has no lower and upper (which
// ROS ignores there and the engine would bound the joint by), and any
// <mujoco> element is
// replaced by compiler settings that keep mesh paths whole, keep fixed links
// as bodies of their own and keep visual geometry. The physics screen's copy
// (EngineCopy::Screen) discards the visual geometry instead (the screen needs
// only the collision geometry and the inertials, and loading the visual
// meshes was most of its load time) and turns the engine's own contact pass
// off: the screen measures overlap with the narrow-phase functions alone, and
// the trial step the engine takes while compiling would otherwise reserve
// room for every pair of bodies, which fails for a model of a few thousand
// links. A mesh that does not exist is passed on, so the engine reports it.
//
// The engine names each mesh of a URDF after its file name without the
// suffix, and takes two references of one name for one mesh: a left and a
// right link.stl from two folders both come out as whichever it read, and one
// file at two scales fails to load. So every reference of a file and scale
// that another file or scale already named is given, in the copy, a link to
// its file under a name of its own, "<name>_<n>" (the first n that no mesh of
// the URDF is named; references in document order), in a private folder that
// lives as long as the EngineInput; mesh_aliases() maps each such link's path
// to the file it stands for. Scales are compared as numbers, no scale being
// "1 1 1".
//
// The engine looks every link and joint of a URDF up by name from the root,
// so a deep tree loads in time quadratic in its size: a tree of thousands of
// welded links costs seconds. The screen's copy therefore hangs from the root
// link every link below which no movable joint lies (it has a fixed joint,
// and so have all links below it), keeping its joint origin;
// EngineInput::links() names the real tree, and MujocoBody places those
// links where the real tree puts them and keeps the real tree's adjacency
// and order. Only the <parent> of such joints changes, so line numbers are
// those of the whole copy; body numbers in the engine's error texts are not,
// so a copy that fails to load is loaded again as written
// (EngineCopy::ScreenAsWritten keeps the tree as written).
//
// The engine compares those names whole, one by one, and names of one length
// (part_00001, part_00002, ...) each cost it a comparison of their bytes. So
// the screen's copy of a tree it rehangs also names every link below which
// no movable joint lies anew: a number, then underscores, so that the names
// take on a hundred lengths and most comparisons end at the length
// (EngineLink::engine_name; a name the URDF uses is never taken). Nothing the
// screen reports comes from those names: a moved link keeps its own, and
// MujocoBody names every link as the URDF does.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/validate/scratch_file.hpp"

namespace kinemora {
class TempFolder;
}

namespace kinemora::validate {

class UrdfRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the engine copy is for: a whole model (visual geometry kept) or the
// physics screen (see above), with welded links hung from the root where the
// joint order allows, or with the tree as written.
enum class EngineCopy { Whole, Screen, ScreenAsWritten };

// One link of the input URDF in the order in which the engine numbers the
// bodies of the tree as written (a walk from the root, children in joint
// order): its parent's index in this order (-1 for the root), whether the
// engine copy hangs it from the root, and its body number in the engine copy
// (numbered by the same walk of the copy's tree; the world is 0), and its
// name there (empty where it is `name`).
struct EngineLink {
  std::string name;
  int parent = -1;
  bool rehung = false;
  int body = 0;
  std::string engine_name;
};

class EngineInput {
 public:
  EngineInput() = default;

  const std::filesystem::path& urdf_path() const { return urdf_path_; }
  // Declared type of every joint, by joint name (raw bytes of the file).
  const std::map<std::string, std::string>& joint_types() const { return joint_types_; }
  // The real tree when the copy hangs links from the root, else empty.
  const std::vector<EngineLink>& links() const { return links_; }
  // The links that stand for a mesh file under a name of its own (see above):
  // the link's path as the copy names it -> the file's resolved path.
  const std::map<std::string, std::string>& mesh_aliases() const { return mesh_aliases_; }

 private:
  friend EngineInput prepare_engine_input(const std::filesystem::path& urdf_path, EngineCopy use,
                                          const std::vector<std::filesystem::path>& mesh_folders);
  std::optional<ScratchFile> copy_;
  std::filesystem::path urdf_path_;
  std::map<std::string, std::string> joint_types_;
  std::vector<EngineLink> links_;
  std::shared_ptr<TempFolder> alias_folder_;
  std::map<std::string, std::string> mesh_aliases_;
};

// Throws UrdfRefusedError for a URDF the engine must not see, and
// std::runtime_error when the file cannot be read or the copy not written.
EngineInput prepare_engine_input(const std::filesystem::path& urdf_path, EngineCopy use = EngineCopy::Whole,
                                 const std::vector<std::filesystem::path>& mesh_folders = {});

}  // namespace kinemora::validate
