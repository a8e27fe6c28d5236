#pragma once
// Structural roles: archetype roles for parts whose names say nothing, read
// from the body's shape instead.
//
// assign_roles_structural(parts, joints, archetype) finds the mirror plane of the
// part centroids (only the three planes perpendicular to the world axes are
// tried), the body's long axis, the central column (parts near the plane) and
// the limbs (paired parts hanging off it), and hands out the roles of the
// groups "central", "upper_limb" and "lower_limb": the bulkiest central part
// gets the first central role, further central roles go top-down; every limb
// gives its group's roles to its bulkiest parts, proximal first; limbs
// attached above the torso centroid are upper limbs. The result is either the
// empty layout (the geometry gave nothing to reason from; never an error for
// that) or a complete layout with all three body directions set. It proposes
// roles and directions only: no joint is read beyond parent/child, none made.
//
// Everything is a pure function of its arguments; ties go to the earlier part
// and the lower axis index. Pair tests run row by row: O(N^2) time, O(N) memory.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"
#include "kinemora/schema/apply.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::schema {

using geometry::Vec3;

inline constexpr double kCentralFrac = 0.18;      // central band half-width / largest distance from the plane
inline constexpr double kPairTolFrac = 0.04;      // twin tolerance / diagonal
inline constexpr double kMinPairedFrac = 0.3;     // share of lateral parts that must have a twin
inline constexpr double kMinLimbSpanFrac = 0.15;  // smallest limb span / diagonal

// Shared part-shape figures (also the body frame's). Each throws
// InvalidMeshError for a part without vertices.
// Mean of a part's vertex rows (every vertex weighs the same).
std::vector<Vec3> part_centroids(const std::vector<AssemblyPart>& parts);
// Per-axis vertex extent of each part.
std::vector<Vec3> part_spans(const std::vector<AssemblyPart>& parts);
// Product of the three spans, each raised to at least 1e-9 first: a flat part
// gets a tiny positive figure, never 0.
double volume_figure(const Vec3& spans);

// The widest axis that is not `mirror_axis`; equal extents go to the lower index.
int vertical_axis(const Vec3& extents, int mirror_axis);
Triple unit_axis(int i);

struct MirrorPlane {
  int axis = 0;        // 0 x, 1 y, 2 z
  double coord = 0.0;  // the plane is {p : p[axis] == coord}
};

// The mirror plane of the centroids (through the centre of their bounding box
// on each axis), the axis with the highest share of twinned lateral parts
// (first of x, y, z on ties), or absent: fewer than 4 centroids, diag <= 0,
// or no axis reaching kMinPairedFrac.
std::optional<MirrorPlane> mirror_axis(const std::vector<Vec3>& cents, double diag);
// Per part: its reflection lies within `tol` (strictly) of a centroid strictly
// on the other side of the plane. A part on the plane has no side: false.
std::vector<bool> mirror_pairs(const std::vector<Vec3>& cents, const MirrorPlane& plane, double tol);

// The joints read as a tree over part names.
struct KinematicTree {
  std::unordered_map<std::string, std::vector<std::string>> children;  // in joint order, repeats kept
  std::unordered_map<std::string, std::string> parent;                 // the last joint naming a child wins
};
KinematicTree kinematic_tree(const std::vector<JointPrediction>& joints);
// Pre-order listing of root's subtree, root first, siblings in reverse joint
// order; each name once, also across cycles.
std::vector<std::string> descendants(const std::string& root, const KinematicTree& tree);
// Steps from node up to root; stops at a name without parent or one met twice.
int depth_from(const std::string& root, const std::string& node, const KinematicTree& tree);
// Bounding-box diagonal of the chain's vertices; 0.0 when anything is missing.
double chain_span(const std::vector<std::string>& chain, const std::vector<AssemblyPart>& parts,
                  const std::unordered_map<std::string, std::size_t>& idx);
// The archetype's roles with a non-empty group, bucketed by group, each bucket stably sorted by order.
std::map<std::string, std::vector<RoleSpec>> roles_by_group(const Archetype& archetype);
// Gives roles[i] to the i-th shallowest of the chain's k bulkiest parts
// (k = roles.size()), never replacing an entry of `assigned`. Throws
// std::out_of_range, before writing anything, for a chain name without idx/vols.
void assign_limb(const std::vector<std::string>& chain, const std::vector<RoleSpec>& roles,
                 const std::unordered_map<std::string, std::size_t>& idx, const std::vector<double>& vols,
                 const KinematicTree& tree, const std::string& root, std::map<std::string, std::string>& assigned);

StructuralLayout assign_roles_structural(const std::vector<AssemblyPart>& parts,
                                         const std::vector<JointPrediction>& joints,
                                         const Archetype& archetype);

}  // namespace kinemora::schema
