#pragma once
// Joints measured from poses of one assembly instead of guessed from one
// static pose: the rigid-motion math, part correspondence between two poses,
// the two-pose solve and the trajectory solve of one dragged link.
//
// Frames and units: metres, radians; a rigid motion (r, t) acts on x as
// r*x + t. Everything here is pure apart from solve_multipose, which writes
// parent_index into the pose-A parts it is given.
//
// Two-pose solve (solve_multipose): pose A is the rest state, pose B the same
// assembly with joints moved. Parts are paired by name when the pose-B names
// are distinct and hold every pose-A name, else greedily by a rigid-invariant
// fingerprint. The structure comes from pose A's contact tree
// (features::build_contact_tree, default options); each part is registered
// A -> B by Kabsch over its vertex rows, which must correspond row for row
// (equal counts; the mesh loader keeps first-occurrence vertex order). A
// registration whose RMS residual exceeds kMaxResidualFraction of the part's
// pose-A bounding-box diagonal is refused: the part did not move rigidly, or
// its rows do not correspond. Every edge touching an unregistered part gets
// the placeholder (FIXED, confidence 0.5, "multipose:no-correspondence", at
// the interface point), never a confident joint. Other edges get
// solve_edge's classification of the child's motion relative to its parent,
// in pose A's world frame ("multipose:fixed" / "multipose:revolute" /
// "multipose:prismatic", confidence 0.99). n >= 2 pose-A parts give n - 1
// joints in the tree's edge order; fewer than two give none.
//
// Trajectory solve (solve_trajectory): child-in-parent poses, frame 0 the
// rest pose; one common axis and hinge line fitted over all frames, limits
// the observed swept range bracketing 0 ("motion:*", confidence 1.0).
//
// Failures: non-finite vertices make the registration or the mesh checks
// throw (geometry::InvalidMeshError / std::invalid_argument); the solve of
// a trajectory throws std::runtime_error when its hinge fit meets non-finite
// data. axis_point never throws.
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints::multipose {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;
using Mat4 = Eigen::Matrix4d;
using PointSet = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;

// A relative rotation below this counts as none (1.5 degrees).
inline const double kAngleEps = 1.5 * 3.14159265358979323846 / 180.0;
// A relative translation below this counts as none (metres).
inline constexpr double kTransEps = 1e-4;
// Largest slide along the rotation axis a rotation may carry and still be a
// pure rotation (metres).
inline constexpr double kScrewPitchMax = 0.005;
// Largest fingerprint distance (inclusive) at which two parts still pair.
inline constexpr double kSigMatchTol = 0.25;
// Largest RMS registration residual, as a fraction of the part's pose-A
// bounding-box diagonal, for a registration to count.
inline constexpr double kMaxResidualFraction = 0.01;
// Confidence of a joint measured from two poses, and of a placeholder.
inline constexpr double kMeasuredConfidence = 0.99;
inline constexpr double kPlaceholderConfidence = 0.5;

struct RigidMotion {
  Mat3 r = Mat3::Identity();
  Vec3 t = Vec3::Zero();
};

// Rotation block and translation column of a homogeneous matrix (the fourth
// row is ignored).
RigidMotion as_rt(const Mat4& pose);
// The homogeneous matrix of (r, t), fourth row (0, 0, 0, 1).
Mat4 homogeneous(const RigidMotion& motion);

// Best-fit proper rotation and translation with b ~ r*a + t (rows of a and b
// correspond). Throws std::invalid_argument for unequal shapes, an empty set
// or non-finite values.
RigidMotion kabsch(const PointSet& a, const PointSet& b);

// RMS distance between r*a + t and b.
double registration_rms(const PointSet& a, const PointSet& b, const RigidMotion& motion);

// Angle in [0, pi] and unit axis (right-hand rule for +angle). No rotation
// (angle < 1e-9) gives (0, +Z); near a half turn the axis is the strongest
// column of (r + I) / 2, with either sign.
std::pair<double, Vec3> rot_angle_axis(const Mat3& r);

// A point of the screw axis: the minimum-norm least-squares solution of
// (I - r) p = t - h * axis; the origin for r = I or non-finite input.
Vec3 axis_point(const Mat3& r, const Vec3& t, const Vec3& axis, double h);

// Classifies the child's motion relative to its parent (all in one frame).
JointPrediction solve_edge(const std::string& parent, const std::string& child, const Mat3& rel_r,
                           const Vec3& rel_t, const Triple& interface_xyz);

// Seven rigid-invariant numbers: |volume|, area, principal moments at density
// 1 (largest first; zeros when the solid has none), vertex and face counts.
using Signature = std::array<double, 7>;
Signature part_signature(const AssemblyPart& part);
double signature_distance(const Signature& a, const Signature& b);

// For every pose-A index, the index of its pose-B counterpart or absent.
std::vector<std::optional<std::size_t>> match_parts(const std::vector<AssemblyPart>& parts_a,
                                                    const std::vector<AssemblyPart>& parts_b);

// The two-pose solve (see above). Writes parent_index into parts_a.
std::vector<JointPrediction> solve_multipose(std::vector<AssemblyPart>& parts_a,
                                             const std::vector<AssemblyPart>& parts_b);

// T_k * T_0^-1 for every pose of one link's world track (first: identity).
// Throws std::invalid_argument for an empty track.
std::vector<Mat4> world_relative_poses(const std::vector<Mat4>& poses);
// Tp^-1 * Tc frame by frame, up to the shorter track.
std::vector<Mat4> relative_poses_from_world(const std::vector<Mat4>& parent_world, const std::vector<Mat4>& child_world);
// One joint from a captured track (frame 0 the rest pose).
JointPrediction solve_trajectory(const std::vector<Mat4>& relative_poses, const std::string& parent = "parent",
                                 const std::string& child = "child", const Triple& interface_xyz = {0.0, 0.0, 0.0});

}  // namespace kinemora::joints::multipose
