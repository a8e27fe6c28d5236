#pragma once
// The exporter package: the folder the SolidWorks-side exporter builds, with
// its URDF (in urdf/ or at the top level), the link meshes the URDF names
// (".3dxml" in millimetres, other mesh formats in metres) and mesh-less port
// links (end effector, sensor and mount frames). The exporter's graph.json is
// never read.
//
// resolve_urdf_path(p): p itself when it is a regular file whose suffix is
// ".urdf" in any case; else, for a folder, the first "*.urdf" (case-sensitive,
// no hidden names, sorted by name) directly in its urdf/ subfolder when that
// exists, otherwise directly in the folder; else SwGraphIngestError "no built
// URDF found under '<p>' — run pelomark's build() (or `export`) first".
//
// package_root_of(urdf): the folder every mesh must lie in: the URDF's folder,
// or its parent when that folder is named "urdf".
//
// is_placeholder_limits(kind, lower, upper): the exporter's placeholder range
// on a joint without a limit mate: revolute and continuous within 0.001
// (exclusive) of (-3.141592, 3.141592) bound by bound, prismatic of
// (-0.05, 0.05); never for other kinds.
//
// load_sw_package(package or URDF): the URDF read by the lenient reader
// (engine/urdf_lenient.hpp) at the zero pose; one part per link with at least
// one loadable mesh visual (its visuals merged, each placed by its scale and
// origin, the whole by the link's world pose, its mass the positive finite
// mass the link's <inertial> states, else none), in link order; one joint per
// URDF joint between two parts (source "sw:mate-<type as written>",
// confidence 1.0, origin the child frame's world position, axis turned into
// the world frame, placeholder limits dropped, types other than revolute,
// continuous and prismatic fixed, mimic by the followed joint's child with
// its offset, a movable joint's effort and velocity as written when finite
// and positive); one
// port per mesh-less link whose joint hangs it off a part. Mesh file names
// are relative to the URDF's folder, or "package://<any name>/<path>" from
// the package root, and resolve inside the package root only: an absolute
// name, or one that leaves
// the root (by "..", or by a symbolic link), is refused with
// SwGraphIngestError naming the link and the file; a mesh over
// kMaxPackageFileBytes, or not a regular file, is skipped. Skips give
// "[WARNING] " lines in `warnings`: a visual that is not a mesh or whose file
// does not load, a link dropped for want of geometry, a link no root
// reaches, a link name written otherwise than
// declared, joints merged. Every link name is written as clean_declared_name
// (naming.hpp) makes it; one over kMaxDeclaredNameBytes, or two that become
// one, are refused before any mesh is read. A joint written again between the
// same two parts is merged into the first; written again with other values
// it is refused. Errors: the URDF does not parse:
// "failed to parse pelomark URDF '<urdf>': <error>"; no part: "'<urdf>'
// yielded no parts with geometry" then ":" and one line per reason a link
// gave no part, in the order met, each "  <count> <reason> (first: <case>)":
// links no root reaches (a joint cycle), links without a visual, links of
// box, cylinder or sphere visuals only, mesh files missing or unreadable,
// that do not read as a mesh, or hold no triangles; or ": the URDF declares
// no link".
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

KINEMORA_DECLARE_ERROR(SwGraphIngestError, IngestFailedError, "exporter_package_invalid", 422);

struct SwPackage {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  std::vector<PortFrame> ports;
  std::vector<std::string> warnings;
};

std::filesystem::path resolve_urdf_path(const std::filesystem::path& package_or_urdf);
std::filesystem::path package_root_of(const std::filesystem::path& urdf_path);
bool is_placeholder_limits(JointKind kind, double lower, double upper);
SwPackage load_sw_package(const std::filesystem::path& package_or_urdf);

}  // namespace kinemora::ingest
