#pragma once
// Bolt patterns: two parts that share two or more separate bore lines cannot
// turn or slide against each other.
//
// Canonical line (axis_line): unit direction whose largest-magnitude
// component (first on ties) is positive, and the foot point nearest the
// world origin; none for a direction shorter than 1e-9.
//
// shared_axis_lines(a, b): for each cylinder x of a (in order) with a line,
// its line is counted once when some cylinder y of b
//   - runs along it (|dx.dy| >= kBoreParallelCos),
//   - has a similar radius (|rx - ry| <= kBoreRadiusTol * rmax, rmax =
//     max(rx, ry, 1e-6)), and
//   - lies on it: the two lines coincide, their foot points closer than
//     kBoreLineSepFactor * rmax,
// and no line already counted is parallel (> kBoreParallelCos) with a foot
// point within that distance. Each shared line carries x's radius. Parts
// without B-rep cylinders share nothing. Requiring y on x's line keeps a
// planar linkage whose links each carry two pin bores from reading as bolted:
// two links on one pin share one line, not two.
//
// own_axis_radius(lines, axis, origin): the radius of the first shared line
// that coincides with the joint's own line; none when axis or origin is
// missing or no line does.
// bbox_diag(part): the diagonal of the part's vertex box (0 without vertices).
//
// bolted_pairs(parts, joints): the unordered {parent, child} of every joint
// (any kind or source) whose parts share two or more lines (parent as a).
// Call it on the raw parts, before consolidation merges their bores.
//
// demote_multibolt_rigid(parts, joints, kinds, exclude): in place, returns
// the demoted child names in joint order. A joint is demoted to FIXED
// ("brep:multibolt-rigid", confidence 0.9, no axis, no limits) when its kind
// is in `kinds`, its source is exactly one of kMultiboltDemotable, its
// parent is no servo piece by name, neither end is in `exclude`, both ends
// are parts, it is no structural pivot (a revolute whose own line is shared
// with a radius >= kStructuralBoreFraction x the smaller part diagonal, when
// that diagonal is > 0), and at least two shared lines remain; for a slide
// with an axis only lines crossing it (|cos| < kBoltCrossesSlideCos) count,
// by direction alone.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kBoreParallelCos = 0.95;
inline constexpr double kBoreRadiusTol = 0.35;
inline constexpr double kBoreLineSepFactor = 1.5;
inline constexpr double kBoltCrossesSlideCos = 0.5;
inline constexpr double kStructuralBoreFraction = 0.1;
inline const std::vector<std::string> kMultiboltDemotable = {"brep:coaxial-pair", "geometric:whole-symmetry",
                                                             "brep:prismatic-walls"};

struct AxisLine {
  Eigen::Vector3d dir;
  Eigen::Vector3d foot;
};
struct SharedLine {
  Eigen::Vector3d dir;
  Eigen::Vector3d foot;
  double radius = 0.0;
};

std::optional<AxisLine> axis_line(const Triple& origin, const Triple& direction);
std::vector<SharedLine> shared_axis_lines(const AssemblyPart& a, const AssemblyPart& b);
std::optional<double> own_axis_radius(const std::vector<SharedLine>& lines, const std::optional<Triple>& axis,
                                      const std::optional<Triple>& origin);
double bbox_diag(const AssemblyPart& part);

std::set<std::pair<std::string, std::string>> bolted_pairs(const std::vector<AssemblyPart>& parts,
                                                           const std::vector<JointPrediction>& joints);

std::vector<std::string> demote_multibolt_rigid(const std::vector<AssemblyPart>& parts,
                                                std::vector<JointPrediction>& joints,
                                                const std::vector<JointKind>& kinds = {JointKind::REVOLUTE,
                                                                                       JointKind::PRISMATIC},
                                                const std::set<std::string>& exclude = {});

}  // namespace kinemora::joints
