#pragma once
// A sliding joint read from mating planar B-rep faces: slot side walls, rail
// flanks, the floor of a channel.
//
// The child's planar faces that lie flat against a parent planar face are
// its mating faces. When their normals spread over two independent
// directions but not over three, the child slides along the one direction
// perpendicular to all of them, with limits from the child's own extent
// along it.
//
// In:  two parts with BRepFeatures planes (centroid and normal of the
//      underlying plane; the normal's sign carries no meaning and every test
//      here ignores it), the contact's interface point (metres, world frame),
//      which only becomes the joint origin.
// Out: a PRISMATIC prediction (confidence 0.85, "brep:prismatic-walls"), or
//      nullopt: no B-rep data or no planes on either side, fewer than two
//      mating child faces, or normals that fail either spread test. The sign
//      of the slide axis is whatever the decomposition gives.
// Cost: the mate relation is tested pair by pair in a double loop over the
// faces, stopping at a child face's first mate, so memory stays constant
// however many faces the parts carry. NaN coordinates fail every test.
// Pure; any thread.
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Least |cos| between the normals of two parallel faces (cos 5 degrees).
inline const double kParallelCos = std::cos(5.0 * std::numbers::pi / 180.0);
// Greatest distance (m) of a child face's centroid from the parent face's
// plane, measured along the parent's normal.
inline constexpr double kCoincidentTol = 0.0006;
// Greatest distance (m) between the centroids of two mating faces.
inline constexpr double kNearTol = 0.05;
inline constexpr double kWallsConfidence = 0.85;
inline constexpr std::string_view kSourcePrismaticWalls = "brep:prismatic-walls";

// The unit normals of the child faces that mate with at least one parent
// face, in the order of the child faces, each once. A normal of length at
// most 1e-12 is left unscaled and so never mates.
std::vector<Eigen::Vector3d> mating_child_planes(const std::vector<PlaneFeature>& child_planes,
                                                 const std::vector<PlaneFeature>& parent_planes);

std::optional<JointPrediction> classify_prismatic(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                                  const Eigen::Vector3d& interface);

}  // namespace kinemora::joints
