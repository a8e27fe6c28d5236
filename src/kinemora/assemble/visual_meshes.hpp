#pragma once
// Visual mesh files of a link, written as binary STL into the package's mesh
// directory and referenced from the URDF as "meshes/<file name>".
//
// write_visual_meshes(part, mesh_dir, simplify, names):
//   - a link merged from several CAD solids (non-empty visual_components)
//     gets one file per component, "<stem>_v<i>_<safe_file_stem(component
//     name)>_visual.stl", named after the component, coloured by it (else by
//     the part); components above 3000 faces are decimated for display when
//     `simplify` is true (fail-soft: full resolution on any failure);
//     visual_path is left as it was;
//   - any other link gets one unnamed file "<stem>_visual.stl" from its light
//     display mesh when both visual arrays are set, else its full mesh, never
//     decimated here; visual_path is set to the written file.
//   <stem> is kinemora::safe_file_stem(part name), the rule collision files
//   use too: a part name can never place a file outside
//   mesh_dir, and names made of letters, digits, '_' and '-' are unchanged.
//   With a VisualFileNames registry, a file name already written for another
//   link of the same build gets a numeric suffix ("_2", "_3", ...) instead of
//   overwriting it; the same link written again reuses its name.
// Meshes are written exactly as stored (no merging or cleanup); a file of the
// same name is replaced. Write errors (std::runtime_error) pass through; the
// mesh directory must exist.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::assemble {

inline constexpr std::int64_t kVisualComponentMaxFaces = 3000;

struct VisualEntry {
  std::string relpath;              // "meshes/<file>"
  std::optional<std::string> name;  // the CAD solid's name, or none
  std::optional<Rgba> color;
  bool operator==(const VisualEntry&) const = default;
};

// File names handed out in one build, file name -> the link that owns it.
struct VisualFileNames {
  std::map<std::string, std::string> owner;
  // Put before every stem handed out (the robot's own mark when robots share
  // a mesh folder; empty otherwise).
  std::string prefix;
  // prefix + stem + suffix when free or already this link's, else with "_2",
  // "_3", ... inserted before `suffix`.
  std::string claim(const std::string& stem, const std::string& suffix, const std::string& link);
};

// "meshes/" + the path's file name.
std::string rel(const std::filesystem::path& path);

// Inputs unchanged unless simplify is on and there are more than 3000 faces;
// then the display decimation, or the inputs when it fails or gives nothing.
std::pair<Vertices, Faces> display_geometry(const Vertices& verts, const Faces& faces, bool simplify = true);

std::vector<VisualEntry> write_visual_meshes(PartMesh& part, const std::filesystem::path& mesh_dir,
                                             bool simplify = true, VisualFileNames* names = nullptr);
std::vector<VisualEntry> write_visual_meshes(AssemblyPart& part, const std::filesystem::path& mesh_dir,
                                             bool simplify = true, VisualFileNames* names = nullptr);

// write_visual_meshes in two steps, so the files of many links can be written
// at once: plan_visual_meshes claims the file names (in link order, on one
// thread) and changes nothing on disk or in the part; write_visual_plan
// decimates and writes the planned files and may run on any thread (the
// part must stay unchanged until it returns); apply_visual_plan then sets
// the part's visual_path as write_visual_meshes does.
struct VisualPlan {
  struct File {
    std::filesystem::path path;
    const Vertices* vertices;
    const Faces* faces;
    bool decimate;  // display decimation above kVisualComponentMaxFaces
  };
  std::vector<VisualEntry> entries;
  std::vector<File> files;  // entries[i] is written from files[i]
  std::optional<std::filesystem::path> visual_path;  // set on the part once written
};

VisualPlan plan_visual_meshes(const PartMesh& part, const std::filesystem::path& mesh_dir, bool simplify = true,
                              VisualFileNames* names = nullptr);
void write_visual_plan(const VisualPlan& plan);
void apply_visual_plan(PartMesh& part, const VisualPlan& plan);

// The single merged visual file of a link (merged links included); sets
// visual_path and returns the relpath.
std::string write_visual_mesh(PartMesh& part, const std::filesystem::path& mesh_dir,
                              VisualFileNames* names = nullptr);

}  // namespace kinemora::assemble
