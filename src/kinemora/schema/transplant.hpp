#pragma once
// Skeleton transplant: for an assembly confidently named a humanoid-class
// robot, the mesh islands are fitted onto a canonical skeleton shipped as a
// data file (data_file("schema/skeletons/<id>.json")). The skeleton gives the
// tree, the hinge axes and the limits; the mesh gives only geometry. Movable
// joints come out as review proposals (confidence kTransplantConfidence).
//
// Skeleton positions are (forward, lateral, vertical) offsets from the parent
// joint in units of the body height H; a paired link is written for its left
// copy (side +1) and mirrored for the right copy by negating the lateral part.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::schema {

inline constexpr double kPlaceholderHalf = 0.005;  // m, half edge of an empty link's cube
inline constexpr double kTransplantConfidence = 0.5;

// One link of a canonical skeleton.
struct SkeletonLink {
  std::string name;  // base name, also the link's role
  std::optional<std::string> parent;
  std::string joint;
  Triple origin{0.0, 0.0, 0.0};
  std::optional<std::string> axis;  // "forward", "lateral", "vertical"
  std::string type = "fixed";
  std::optional<std::pair<double, double>> limits;
  bool paired = false;
  bool central = false;
};

struct Skeleton {
  Json document;
  std::vector<SkeletonLink> links;  // file order
};

// The skeleton id serving an archetype class id ("humanoid", "biped",
// "android" -> "humanoid"), exact match; absent for any other class.
std::optional<std::string> skeleton_for(const std::string& class_id);

// Parses and validates a skeleton document. Throws ConfigurationError when it
// has no "links" array, a link is not an object or lacks a string "name", an
// origin is not three numbers, limits hold fewer than two numbers, names repeat,
// a parent names no link, or the links do not form one tree with one root.
Skeleton parse_skeleton(const Json& document);
// Reads data_file("schema/skeletons/<id>.json") afresh and parses it.
Skeleton load_skeleton(const std::string& skel_id);

// Body-frame position of a link's joint: its origin plus its ancestors',
// up to and not including the root's. Stops at a parent name not in `links`.
Triple abs_origin(const SkeletonLink& link, const std::vector<SkeletonLink>& links);

// The islands' vertices stacked, faces re-indexed; at least one island.
std::pair<Vertices, Faces> merge_islands(const std::vector<std::pair<Vertices, Faces>>& meshes);
// A closed, outward-wound cube of edge 2 * kPlaceholderHalf around `center`.
std::pair<Vertices, Faces> placeholder_cube(const Triple& center);

// Pelvis point, body axes (world basis vectors; only up may be negative) and
// body height of a mirror-symmetric assembly.
struct BodyFrame {
  Triple pelvis_world{0.0, 0.0, 0.0};
  Triple unit_forward{0.0, 0.0, 0.0};
  Triple unit_lateral{0.0, 0.0, 0.0};
  Triple unit_up{0.0, 0.0, 0.0};
  double H = 0.0;

  // Body-frame position (forward, lateral, vertical) in units of H to world.
  Triple world_of(const Triple& body, int side) const;
  // "forward", "lateral", "vertical" to a world direction; anything else absent.
  std::optional<Triple> axis_world(const std::optional<std::string>& term) const;
};

// Absent when the part centroids show no mirror plane or the body has no height.
// Throws InvalidMeshError for a part without vertices.
std::optional<BodyFrame> body_frame(const std::vector<AssemblyPart>& parts);

// "left_knee" for ("knee", "left"), the base for an empty tag.
std::string out_name(const std::string& base, const std::string& tag);

// The transplant, or absent when the class has no skeleton, the assembly has
// fewer than six parts or no mirror symmetry. The input is never changed.
// Errors of a missing or malformed skeleton file reach the caller.
std::optional<SkeletonTransplant> transplant_skeleton(const std::vector<AssemblyPart>& parts,
                                                      const std::string& class_id);

}  // namespace kinemora::schema
