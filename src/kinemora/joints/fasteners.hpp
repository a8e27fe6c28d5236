#pragma once
// Hardware that is no degree of freedom: fasteners folded into the part they
// clamp before the contact graph exists, and joints whose child is a
// fastener, bearing, servo case or sensor made fixed after joint inference
// (names: names/vocabulary.hpp).
//
// absorb_fasteners(parts, by_name) -> {parts, absorbed}
//   Every part whose name is a fastener name and that is hardware-sized
//   (hardware_sized: its box volume at most kFastenerMaxVolumeShare of the
//   largest part's; a body, hip or plate that merely carries such a word in
//   its name is no screw) is merged (merge_parts, host
//   first, then its fasteners in input order) into one part that is not:
//   the host of smallest (box gap, centroid distance, -clamped box volume),
//   the first two rounded to 1e-6 half-even, ties to the earlier host. Box
//   and centroid (vertex mean) of a part without vertices are at the origin.
//   Hosts keep their order; a host without fasteners is passed on as it
//   was. Every parent_index is carried to the new positions (a fastener's
//   to its host; see reset_parent_indices), so none points at a shifted or
//   vanished part. Nothing happens (same list, 0) when by_name is false,
//   with fewer than two parts, or when there is no fastener or no host.
//
// The demotions walk the joints once, in order, change them in place and
// return the demoted child names in joint order (one entry per joint). A
// joint that is already FIXED, or whose source is declared
// (is_declared_source: a person, a native mate, a contract, the catalog, a
// multi-pose solve), is never touched. A demoted joint becomes FIXED with no
// axis and no limits, the pass's source tag and confidence max(old, 0.9);
// every other field stays.
//   demote_fasteners    child is a hardware-sized part (or no part) with a
//                       fastener name (when rule.by_name), or,
//                       when rule.max_volume_fraction > 0 and the largest
//                       part box volume is > 0, its box volume is at most
//                       that fraction of the largest (a name that is no part
//                       counts as the largest)           "fastener:fixed"
//   demote_bearings     child is a bearing name and the parent of no joint
//                       (a bearing that carries a part keeps its joint)
//                                                        "bearing:fixed-race"
//   demote_servo_cases  child is a servo case name        "servo:fixed-case"
//   demote_sensors      child is a sensor name, or one of `sensor_links`
//                       (the catalog's sensors) that carries no chain on:
//                       beyond it (the joints as given, followed parent to
//                       child) lies no movable joint and no more box volume
//                       of `parts` than its own      "sensor:fixed-mount"
//
// aabb_gap(a, b): Euclidean length of the per-axis gaps of two boxes (0 when
// they touch or overlap). bbox_volume(vertices): product of the extents (0
// for no vertices or a flat part).
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/features/structure.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kHardwareConfidenceFloor = 0.9;
// Root choice reads the same size limit (features/structure.hpp).
using features::hardware_sized;
using features::kFastenerMaxVolumeShare;

struct Box {
  Eigen::Vector3d lo = Eigen::Vector3d::Zero();
  Eigen::Vector3d hi = Eigen::Vector3d::Zero();
};

Box vertex_box(const Vertices& vertices);
double aabb_gap(const Box& a, const Box& b);
double bbox_volume(const Vertices& vertices);

struct Absorbed {
  std::vector<AssemblyPart> parts;
  int absorbed = 0;
};
Absorbed absorb_fasteners(std::vector<AssemblyPart> parts, bool by_name = true);

struct FastenerRule {
  bool by_name = true;
  double max_volume_fraction = 0.0;
};

// Makes one joint fixed under a hardware tag (kind, axis, limits, source,
// confidence floor); the shared step of the name and geometry demotions.
void demote_to_fixed(JointPrediction& joint, std::string_view tag, double confidence_floor = kHardwareConfidenceFloor);

std::vector<std::string> demote_fasteners(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                          const FastenerRule& rule = {});
std::vector<std::string> demote_bearings(std::vector<JointPrediction>& joints);

// Parts that hardware clamps together, found before the fasteners are
// absorbed: a headed fastener (a bolt or screw name) that a nut touches
// (boxes within kClampTouchM), or two or more headed fasteners that pierce
// the same parts (a bolt pattern), clamps every pair of the non-fastener
// parts its box overlaps (box gap 0). Fasteners and nuts are the
// hardware-sized parts of a fastener name (as absorb_fasteners takes them);
// a pin, a dowel or an axle without a nut clamps nothing. Each pair is
// (lesser name, greater name); empty when nothing is clamped.
inline constexpr double kClampTouchM = 0.0005;
std::set<std::pair<std::string, std::string>> clamped_pairs(const std::vector<AssemblyPart>& parts);

// Movable joints between a clamped pair (either direction) become FIXED
// "fastener:clamped" (declared joints untouched); the demoted child names
// in joint order.
std::vector<std::string> demote_clamped(std::vector<JointPrediction>& joints,
                                        const std::set<std::pair<std::string, std::string>>& clamped);
std::vector<std::string> demote_servo_cases(std::vector<JointPrediction>& joints);
std::vector<std::string> demote_sensors(std::vector<JointPrediction>& joints,
                                        const std::set<std::string>& sensor_links = {},
                                        const std::vector<AssemblyPart>& parts = {});

}  // namespace kinemora::joints
