#pragma once
// A retrieved corpus robot (one candidate row of candidates.hpp) copied out
// as a self-contained package: `<out_dir>/<name>.urdf` beside `meshes/`, every
// mesh reference that was found rewritten to "meshes/<file>". Also one robot
// mounted on another in one package, and the URDF read and write every edit
// of such a package shares.
//
// materialize_retrieved(candidate, out_dir, options):
//   1. out_dir is created; the source is the row's "resolved_path" (a row
//      without it throws ros2::MissingKeyError).
//   2. The source is expanded by the xacro engine with no environment ($(env)
//      has nothing to read), includes and $(find) only inside the dataset
//      root (options.dataset_root, else the repository folder), packages
//      scanned there. Any expansion failure: MaterializeError "xacro expand
//      failed for <source>: <error>"; text that is not XML: "<source> does
//      not parse as URDF: <msg>".
//   3. Every <mesh filename> in document order is looked up under the
//      source's folder and its six ancestors, each joined with the reference
//      (a "package://<pkg>/" prefix dropped) and then with its bare file name.
//      Only roots inside the repository folder are searched, and a file found
//      must stay inside it with links resolved, be a regular file with a
//      suffix the mesh loader reads and at most ingest::kMaxPackageFileBytes.
//      An absolute reference is never opened as given (only its file name is
//      looked for). A refused reference gets a warning and keeps its text.
//      The repository folder is the source with the row's "rel_path" taken
//      off its end; without a usable rel_path the dataset root, else the
//      source's own folder.
//   4. Each distinct file (links resolved) is copied once under its own name,
//      or "<stem>_<i><suffix>" (i = 1, 2, ...) when another file holds it.
//   5. No file placed: MaterializeError "no meshes resolved for <source> (<n>
//      refs unresolved) -- would render as a bare skeleton".
//   6. Written as write_urdf_tree to "<safe_file_name(name)>.urdf", the name
//      being the row's non-empty "name", else the source's stem.
// Everything else of the robot is kept as parsed (comments dropped).
//
// materialize_composition(base, payload, out_dir, prefix): the base
// materialised into out_dir, the payload into a private temporary folder
// (removed at the end); the payload's top-level links, joints, gazebo and
// material elements, their names prefixed (namespace_payload), appended to
// the base's robot, then the fixed joint "<prefix>mount" from the base's root
// link to the payload's prefixed root link at the centre of the base's top
// plane (0, 0, 0.2 without bounds). Payload meshes become
// "meshes/<prefix><file>". Written to "<base>_with_<payload>.urdf" (names
// from the rows' "name", or "base" and "arm" without one); the base's own
// URDF is removed. A prefixed payload name or mesh file the base already
// holds, or a joint already called like the mount joint, is refused with
// MaterializeError naming it; a missing root link with "could not find a
// root link on base or payload".
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/json.hpp"

namespace kinemora::retrieval {

// This candidate cannot become a mesh-backed package; the caller tries its
// next candidate. Carries its message only.
class MaterializeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kDefaultPayloadPrefix = "arm_";

struct MaterializeOptions {
  // The harvested datasets folder: where includes and $(find) may reach,
  // and the mesh fence for a row without a usable rel_path.
  std::filesystem::path dataset_root;
};

struct MaterializedPackage {
  std::filesystem::path urdf;
  int meshes = 0;                     // distinct mesh files placed
  std::vector<std::string> warnings;  // refused mesh references, in document order
};

MaterializedPackage materialize_retrieved(const Json& candidate, const std::filesystem::path& out_dir,
                                          const MaterializeOptions& options = {});

MaterializedPackage materialize_composition(const Json& base_candidate, const Json& payload_candidate,
                                            const std::filesystem::path& out_dir,
                                            std::string_view prefix = kDefaultPayloadPrefix,
                                            const MaterializeOptions& options = {});

// Runs of characters other than A-Z, a-z, 0-9, "_", "." and "-" become one
// "_"; leading and trailing "." and "_" go; empty gives "robot".
std::string safe_file_name(std::string_view name);

// The source's folder, then its parent and so on up to the sixth ancestor
// (the file-system root repeats at the top).
std::vector<std::filesystem::path> mesh_search_roots(const std::filesystem::path& source);

// The first top-level <link> with a non-empty name that no top-level joint
// has as its <child>; else the first link's name (maybe empty); nothing
// without links.
std::optional<std::string> urdf_root_link(const formats::XmlElement& root);

// Prefixes, in place, the names of top-level links and joints, the links of
// every top-level joint's <parent> and <child>, its <mimic joint> when that
// names a joint of this robot, top-level gazebo references and every
// material name at any depth (empty and missing values stay).
void namespace_payload(formats::XmlElement& root, std::string_view prefix);

// The file parsed as XML (read and parse errors pass through).
formats::XmlElement read_urdf_tree(const std::filesystem::path& path);
// `<?xml version="1.0"?>`, a line feed, then the tree re-indented by two
// blanks per level, no line feed after the root; replaced atomically.
void write_urdf_tree(formats::XmlElement root, const std::filesystem::path& path);

}  // namespace kinemora::retrieval
