#pragma once
// Servo contraction: a hobby or vendor servo modelled as several solids (a
// case, an output horn, sometimes gears or screws) becomes the one revolute
// it stands for, from the part its case is bolted to (the mount) to the part
// its horn drives.
//
// contract_servos(parts, joints[, classifier]) -> {joints, contracted}
// The given list and records are never changed; with fewer than two
// servo-named parts (names::is_servo_part) the list comes back as it was.
// Otherwise, over a copy of the joints:
//  1. Every joint whose two ends are parts (by name; of repeated names the
//     last part counts) and neither is a servo solid joins its ends in a
//     disjoint set over all parts: which real parts are already connected.
//  2. Servo solids are grouped into instances by surface contact
//     (servos::instances). For each instance of two or more solids, in
//     order of its lowest index (a skip leaves every joint as it was):
//     - size: the largest box diagonal of its solids; tol = kMountTolFrac *
//       size;
//     - case: the solid of largest box volume (ties: the earlier);
//     - mount: the real (non-servo) part nearest the case, strictly within
//       tol (servos::nearest_real_part); none: skip;
//     - horn and driven part: of the other solids, the one whose nearest
//       real part other than the mount is nearest (strictly within tol;
//       ties: the earlier solid); none: skip (an idle servo);
//     - axis: servos::output_axis; none: skip;
//     - mount and driven part already connected (step 1, or a servo
//       contracted earlier in this call): skip; else they are joined;
//     - dropped: joints between two solids of the instance, between a solid
//       and the mount or the driven part, and between the mount and the
//       driven part (either direction). A joint from a solid to any other
//       part is kept as it is, so no part loses its only joint (the solid
//       itself hangs rigidly on the mount or the driven part);
//     - appended, per solid in instance order: driven -> horn FIXED
//       "servo:horn-rides-output", mount -> solid FIXED "servo:case-on-mount"
//       for the case and every extra solid, confidence 0.9; then mount ->
//       driven REVOLUTE "servo:contracted", actuated, the axis and origin as
//       found, the earlier revolute's limits and limits source (none
//       without one), confidence max(kServoDofConfidence, that joint's).
//  contracted: the horn name of every contracted instance, in order.
// The joints then may hold a part with two parents; the caller re-trees.
//
// In: parts in metres in the world frame. Clouds are seeded
// (kinemora::sample_seed()), so every run gives the same answer.
// Fails: nothing of its own; a mesh with non-finite coordinates or
// out-of-range faces throws geometry::InvalidMeshError.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/inference_services.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kServoInstanceTolFrac = 0.01;
inline constexpr double kServoMountTolFrac = 0.06;
inline constexpr double kServoDofConfidence = 0.92;
inline constexpr double kServoRigidConfidence = 0.9;
inline constexpr std::size_t kServoSamples = 1500;

inline constexpr std::string_view kSourceCaseOnMount = "servo:case-on-mount";
inline constexpr std::string_view kSourceHornRidesOutput = "servo:horn-rides-output";
inline constexpr std::string_view kSourceServoContracted = "servo:contracted";

struct ContractedServos {
  std::vector<JointPrediction> joints;
  std::vector<std::string> contracted;  // horn names
};

ContractedServos contract_servos(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);
// The same with the B-rep classifier given (tests count its calls).
ContractedServos contract_servos(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                 const BrepJointClassifier& classifier);

namespace servos {

using geometry::Points;

// Length of the box extent vector; 0 for no vertices.
double bbox_diag(const Vertices& v);

// One contact cloud per part, in part order: kServoSamples seeded surface
// samples followed by every vertex (features::surface_points); a part without
// vertices or without faces gets its vertices alone (possibly none).
std::vector<Points> clouds(const std::vector<AssemblyPart>& parts);

// Smallest point-to-point distance of two clouds; +inf when either is empty.
// When the gap between their boxes exceeds `cutoff` (strictly) that gap is
// returned instead, without a nearest-neighbour search: a lower bound, so a
// caller comparing with `cutoff` decides the same.
double surface_distance(const Points& a, const Points& b, double cutoff);

// Groups servo part indices (`servo_ix`) by contact: two solids belong
// together when their surface distance is at most (inclusive)
// kServoInstanceTolFrac times the larger of their box diagonals,
// transitively. Each group lists its members in servo_ix order; the groups
// come in the order of their first member; a lone solid is a group of one.
std::vector<std::vector<std::size_t>> instances(const std::vector<std::size_t>& servo_ix,
                                                const std::vector<Vertices>& verts, const std::vector<Points>& clouds);

// The part (not in servo_all nor exclude) whose cloud comes nearest the
// cloud of `solid`, strictly within tol; of equal distances the lower index.
// (nullopt, tol) when none qualifies.
std::pair<std::optional<std::size_t>, double> nearest_real_part(const std::vector<Points>& clouds, std::size_t solid,
                                                                const std::set<std::size_t>& servo_all, double tol,
                                                                const std::set<std::size_t>& exclude = {});

// The servo's output axis and a point on it (world frame), and the joint it
// was read from. Sources, first answer wins:
//  1. the first REVOLUTE joint with an axis whose ends are exactly the case
//     and horn names, either direction (prior = that joint);
//  2. the classifier on (case as parent, horn as child) at the midpoint of
//     their vertex means, when it answers REVOLUTE with an axis; not asked
//     when that point is not finite (a case or horn without vertices);
//  3. the horn's largest-area B-rep cylinder (the first of equal areas).
// Axis and origin are as the source holds them (not normalised). nullopt
// when no source answers.
struct OutputAxis {
  Triple axis;
  Triple origin;
  std::optional<JointPrediction> prior;
};
std::optional<OutputAxis> output_axis(const std::vector<AssemblyPart>& parts, std::size_t case_ix, std::size_t horn_ix,
                                      const std::vector<JointPrediction>& joints,
                                      std::optional<double> assembly_max_volume,
                                      const BrepJointClassifier& classifier);

}  // namespace servos

}  // namespace kinemora::joints
