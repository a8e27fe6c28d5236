#pragma once
// The rotation that turns an up direction onto +Z, its in-place application
// to an assembly, and a bounded vertex sample for whole-assembly statistics.
//
// Rotations are 3x3 matrices acting on column vectors: a point x becomes
// R * x, a vertex row v becomes v * R^T. Lengths in metres, world frame.
#include <cstddef>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::orient {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;

// Shortest-arc rotation R with R * u = +Z. Exactly the identity when u_z >
// 0.999999999, exactly diag(1, -1, -1) (the half turn about X) when u_z <
// -0.999999999, otherwise Rodrigues' form about u x Z. A u not of unit length
// is normalised first; a zero-length or non-finite u throws
// std::invalid_argument (no rotation is defined for it).
Mat3 rotation_to_z(const Vec3& u);

// Whether every element is within 1e-08 + 1e-05 * |I_ij| of the identity's.
bool is_close_to_identity(const Mat3& r);

// Rotates in place, parts first then joints, each in list order: every part's
// vertices and its visual components' vertices (empty arrays are left as
// they are), every joint's origin_xyz and its axis when present (the axis is
// not renormalised). A joint whose frame is turned (origin_rpy not zero, a
// kind written as one joint) instead has its frame turned, origin_rpy
// becoming that of r R, its axis kept (it is in the frame) and its
// child_turn W (R when absent) becoming r W r^T. Faces and every other field
// keep their values. Either list may be empty.
void apply_rotation(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints, const Mat3& r);

// What a rotation applied to a whole assembly did, as the map a conversion
// reports ("rotation" of the result, the manifest and the review document):
//   "matrix":       the 3 x 3 rows (a point x becomes matrix x);
//   "up_from":      the input direction that became +Z (R^T Z): a signed
//                   world axis "+X" .. "-Z" when it is one, else the three
//                   components rounded to 4 decimals, "(0.9984, 0, 0.0557)";
//   "axis_aligned": whether the turn maps every world axis onto a world axis
//                   (all entries 0 or +-1 within 1e-9);
//   "summary":      "+Y became +Z", or "input direction (...) became +Z (a
//                   turn by 86.8 degrees that is not axis-aligned)".
Json rotation_report(const Mat3& r);

// The whole placement a conversion gave its input (the turn and the grounding
// shift together), as it reports it ("transform" of the result, the manifest
// and the review document), so that coordinates can be mapped either way:
// output = rotation * input + translation, metres, for every vertex, joint
// origin and port of the input as loaded (after any unit scaling).
//   "rotation":    the 3 x 3 rows (the identity when the input was not turned);
//   "translation": three numbers, metres;
//   "summary":     "+Y became +Z, then moved by (0, 0, 0.015) m; output =
//                  rotation * input + translation", "not turned, moved by
//                  ..." or "... then not moved".
Json transform_report(const Mat3& rotation, const Vec3& translation);

// The turn of a placement map as transform_report writes it (the review
// document, the correction log and the conversion result keep it): its
// "rotation" rows, none where the map is null (the input kept its frame and
// place). A map without 3 x 3 finite numbers there throws
// std::invalid_argument.
std::optional<Mat3> transform_rotation(const Json& transform);

// The report of a turn by `rotation` followed by grounding by `shift` (the
// amount subtracted): transform_report(rotation, -shift), either absent
// counting as no turn or no shift; nullopt when both are absent.
std::optional<Json> placement_report(const std::optional<Mat3>& rotation, const std::optional<Vec3>& shift);

// Rotates port frames with the assembly: xyz becomes R * xyz and the frame's
// orientation R * rpy_to_matrix(rpy), read back as roll-pitch-yaw.
void rotate_ports(std::vector<PortFrame>& ports, const Mat3& r);

// The part vertices stacked in part order (parts without vertices skipped),
// thinned to at most `cap` rows by a fixed stride: positions k * (M-1) /
// (cap-1) truncated, k = 0..cap-1, the last exactly M-1 (cap 1 keeps row 0).
// First and last rows are always kept and no row repeats. nullopt when no
// part has a vertex. cap 0 throws std::invalid_argument.
inline constexpr std::size_t kVertexSampleCap = 40000;
std::optional<geometry::Points> all_vertices(const std::vector<AssemblyPart>& parts,
                                             std::size_t cap = kVertexSampleCap);

}  // namespace kinemora::orient
