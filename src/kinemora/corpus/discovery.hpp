#pragma once
// File-level services of the corpus tools over folders of harvested robot
// descriptions: finding URDF files, finding the mesh a URDF names near the
// URDF itself, and the metadata table of the flat URDF dataset's README.
// Everything here only reads the file system and never throws for a missing
// or unreadable file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/corpus/ordered_map.hpp"

namespace kinemora::corpus {

// Every regular file below `root` (a link to a regular file counts; links to
// folders are not descended into; unreadable folders are skipped) whose name
// has the suffix ".urdf" in any letter case ('.urdf' alone and 'x.urdf.xacro'
// do not count), sorted component by component. A missing root gives none.
std::vector<std::filesystem::path> find_urdf_files(const std::filesystem::path& root);

// The existing regular file that a URDF's mesh reference names, or absent.
// "package://<pkg>/<rest>" gives a package name and a rest, any other
// reference is all rest; leading '/' and '\' are removed from the rest, so an
// absolute reference is looked up as a relative one. The search folders are
// the URDF's folder and its ancestors, nearest first, six at most; for each
// folder F the candidates are F/rest, then with a package F/pkg/rest and
// (parent of F)/pkg/rest; the first regular file wins, returned as built
// (lexically normalised, no '.' components or doubled slashes).
// A reference with a ".." component resolves to nothing. With `root`, only
// candidates lexically below it are tried and a candidate must still lie
// below it after its links are followed, so a reference never escapes the
// dataset folder.
std::optional<std::filesystem::path> resolve_mesh(const std::filesystem::path& urdf_path,
                                                  std::optional<std::string_view> mesh_file,
                                                  const std::optional<std::filesystem::path>& root = std::nullopt);

struct ReadmeEntry {
  std::string robot_name;
  std::string variant;
  std::string type;
  std::string manufacturer;
};

// The rows "<tr><td>name</td><td>variant</td><td>id/source</td><td>type</td>
// <td>manufacturer</td></tr>" of the README (tags written exactly so), keyed
// by every href="..." target of the id/source cell with '\' turned into '/';
// a later row or link replaces an earlier one's value (the key keeps its
// place). Cells go through strip_tags.
// An unreadable README gives the empty map.
OrderedMap<ReadmeEntry> parse_readme_metadata(const std::filesystem::path& readme);

// `s` without markup tags ("<...>", line breaks included), trimmed;
// character entities are kept.
std::string strip_tags(std::string_view s);

// The lower-cased suffix of the reference's last '/'-separated component,
// without its dot ('meshes/base.STL' -> "stl"); absent without a suffix
// ('mesh', 'mesh.', '.hidden') and for an absent or empty reference.
std::optional<std::string> mesh_format(std::optional<std::string_view> fname);

}  // namespace kinemora::corpus
