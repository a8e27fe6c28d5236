/*
 * Builds the rotation for an up direction, applies a rotation in place to parts, joints and ports,
 * and describes it as JSON. The same matrix has to go through both apply_rotation and
 * rotate_ports, or the ports leave the geometry they sit on. transform_report writes the turn and
 * the translation in the shape that transform_rotation reads back. Nothing is kept between calls,
 * so applying a matrix twice turns the records twice.
 */
#include "kinemora/orient/rotation.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <stdexcept>

#include "kinemora/geometry/transform.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::orient {

namespace {

Triple to_triple(const Vec3& v) { return Triple{v[0], v[1], v[2]}; }
Vec3 to_vec(const Triple& t) { return Vec3(t[0], t[1], t[2]); }

void rotate_rows(Vertices& v, const Mat3& r) {
  if (v.rows() == 0) return;
  v = (v * r.transpose()).eval();
}

}  // namespace

Mat3 rotation_to_z(const Vec3& u_in) {
  const double n = u_in.norm();
  if (!std::isfinite(n) || n < 1e-12) throw std::invalid_argument("rotation_to_z: up direction has no direction");
  const Vec3 u = std::abs(n - 1.0) > 1e-12 ? Vec3(u_in / n) : u_in;
  const double c = u[2];
  // Near either pole u x Z shrinks to zero and the division by s2 below would lose its meaning, so
  // both poles are answered first. At -Z every half turn about a horizontal axis would do; fixing
  // the X axis keeps the result repeatable.
  if (c > 0.999999999) return Mat3::Identity();
  if (c < -0.999999999) return Vec3(1.0, -1.0, -1.0).asDiagonal();
  const Vec3 v(u[1], -u[0], 0.0);  // u x Z
  const double s2 = v.squaredNorm();
  Mat3 k;
  k << 0.0, -v[2], v[1], v[2], 0.0, -v[0], -v[1], v[0], 0.0;
  // k is the cross-product matrix of v, whose length is the sine of the angle. For u = (0, 1, 0):
  // v = (1, 0, 0), c = 0 and s2 = 1, which gives the rows (1, 0, 0), (0, 0, -1), (0, 1, 0), and
  // these take u to (0, 0, 1).
  return Mat3::Identity() + k + k * k * ((1.0 - c) / s2);
}

namespace {

// One component of a direction, 4 decimals, no trailing zeros, no "-0".
std::string component_text(double v) {
  std::string t = format_fixed(v, 4);
  while (t.find('.') != std::string::npos && (t.back() == '0' || t.back() == '.')) {
    const bool dot = t.back() == '.';
    t.pop_back();
    if (dot) break;
  }
  return t == "-0" ? "0" : t;
}

}  // namespace

Json rotation_report(const Mat3& r) {
  Json rows = Json::array();
  bool aligned = true;
  for (int i = 0; i < 3; ++i) {
    Json row = Json::array();
    for (int k = 0; k < 3; ++k) {
      const double v = r(i, k);
      row.push_back(v);
      const double a = std::abs(v);
      // Negated so that a NaN entry, which fails both comparisons, counts as not aligned.
      if (!(a <= 1e-9 || std::abs(a - 1.0) <= 1e-9)) aligned = false;
    }
    rows.push_back(row);
  }
  const Vec3 from = r.transpose() * Vec3::UnitZ();
  std::string up_from;
  Eigen::Index k = 0;
  from.cwiseAbs().maxCoeff(&k);
  if (std::abs(std::abs(from[k]) - 1.0) <= 1e-9) {
    up_from = std::string(from[k] > 0 ? "+" : "-") + "XYZ"[k];
  } else {
    up_from = "(" + component_text(from[0]) + ", " + component_text(from[1]) + ", " + component_text(from[2]) + ")";
  }
  Json out = Json::object();
  out["matrix"] = rows;
  out["up_from"] = up_from;
  out["axis_aligned"] = aligned;
  if (aligned) {
    out["summary"] = up_from + " became +Z";
  } else {
    // The trace of a rotation is 1 + 2 cos(angle). Rounding can carry the quotient just past 1 or
    // -1, where acos gives NaN, hence the clamp.
    const double angle = std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
    out["summary"] = "input direction " + up_from + " became +Z (a turn by " + format_fixed(angle, 1) +
                     " degrees that is not axis-aligned)";
  }
  return out;
}

std::optional<Mat3> transform_rotation(const Json& transform) {
  if (transform.is_null()) return std::nullopt;
  const auto bad = [] { return std::invalid_argument("a transform holds no 3 x 3 rotation"); };
  const auto rows = transform.is_object() ? transform.find("rotation") : transform.end();
  if (rows == transform.end() || !rows->is_array() || rows->size() != 3) throw bad();
  Mat3 r;
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& row = (*rows)[i];
    if (!row.is_array() || row.size() != 3) throw bad();
    for (std::size_t k = 0; k < 3; ++k) {
      // The type is tested before the value is read, so an entry that is text or null ends in the
      // same exception as a wrong shape.
      if (!row[k].is_number()) throw bad();
      r(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = row[k].get<double>();
    }
  }
  if (!r.allFinite()) throw bad();
  return r;
}

Json transform_report(const Mat3& rotation, const Vec3& translation) {
  Json rows = Json::array();
  for (int i = 0; i < 3; ++i) rows.push_back(Json::array({rotation(i, 0), rotation(i, 1), rotation(i, 2)}));
  std::string turned = "not turned";
  if (!is_close_to_identity(rotation)) turned = rotation_report(rotation).at("summary").get<std::string>();
  std::string moved = "not moved";
  if (translation.cwiseAbs().maxCoeff() > 0.0)
    moved = "moved by (" + component_text(translation[0]) + ", " + component_text(translation[1]) + ", " +
            component_text(translation[2]) + ") m";
  Json out = Json::object();
  out["rotation"] = rows;
  // + 0.0 writes a zero component as 0.0, never -0.0.
  out["translation"] = Json::array({translation[0] + 0.0, translation[1] + 0.0, translation[2] + 0.0});
  out["summary"] = turned + (turned == "not turned" ? ", " : ", then ") + moved +
                   "; output = rotation * input + translation";
  return out;
}

std::optional<Json> placement_report(const std::optional<Mat3>& rotation, const std::optional<Vec3>& shift) {
  if (!rotation && !shift) return std::nullopt;
  // Grounding subtracts the shift while the report adds its translation, so the sign flips: a
  // shift of (0, 0, -0.015) is reported as +0.015 in z.
  return transform_report(rotation.value_or(Mat3::Identity()), shift ? Vec3(-*shift) : Vec3::Zero());
}

bool is_close_to_identity(const Mat3& r) {
  const Mat3 eye = Mat3::Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(std::abs(r(i, j) - eye(i, j)) <= 1e-08 + 1e-05 * std::abs(eye(i, j)))) return false;
  return true;
}

void apply_rotation(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints, const Mat3& r) {
  for (auto& part : parts) {
    rotate_rows(part.mesh.vertices, r);
    for (auto& comp : part.mesh.visual_components) rotate_rows(comp.vertices, r);
  }
  for (auto& joint : joints) {
    joint.origin_xyz = to_triple(r * to_vec(joint.origin_xyz));
    // A turned joint frame turns with the assembly and keeps its axis, which
    // is in that frame; the turn its child carries is turned likewise. An
    // unturned frame's axis is in world directions and turns itself.
    if (joint.origin_rpy != Triple{0.0, 0.0, 0.0} && !is_chain_kind(joint.kind)) {
      const Mat3 frame = geometry::rpy_to_matrix(joint.origin_rpy);
      // With no child_turn the child's turn equals the frame. The child's points are themselves
      // turned by r, and r (W x) = (r W r^T)(r x), so W is conjugated while the frame is only
      // multiplied from the left. The two then differ in general, which is why child_turn is
      // stored from here on.
      const Mat3 carried = joint.child_turn ? geometry::rpy_to_matrix(*joint.child_turn) : frame;
      joint.origin_rpy = geometry::matrix_to_rpy(r * frame);
      joint.child_turn = geometry::matrix_to_rpy(r * carried * r.transpose());
      continue;
    }
    if (joint.axis) joint.axis = to_triple(r * to_vec(*joint.axis));
  }
}

void rotate_ports(std::vector<PortFrame>& ports, const Mat3& r) {
  for (auto& port : ports) {
    port.xyz = to_triple(r * to_vec(port.xyz));
    port.rpy = geometry::matrix_to_rpy(r * geometry::rpy_to_matrix(port.rpy));
  }
}

std::optional<geometry::Points> all_vertices(const std::vector<AssemblyPart>& parts, std::size_t cap) {
  if (cap == 0) throw std::invalid_argument("all_vertices: cap must be at least 1");
  Eigen::Index total = 0;
  for (const auto& p : parts) total += p.mesh.vertices.rows();
  if (total == 0) return std::nullopt;
  const auto m = static_cast<std::size_t>(total);
  const std::size_t rows = std::min(m, cap);
  // Row `pos` of the stacked vertices, read from its part: the parts are
  // walked once, as the positions only grow (nothing is stacked first).
  geometry::Points out(static_cast<Eigen::Index>(rows), 3);
  const double step = cap == 1 ? 0.0 : static_cast<double>(m - 1) / static_cast<double>(cap - 1);
  std::size_t part = 0;
  Eigen::Index part_start = 0;
  for (std::size_t k = 0; k < rows; ++k) {
    std::size_t pos = k;
    // With 11 vertices and a cap of 4 the step is 10 / 3, giving rows 0, 3, 6 and 10. The last row
    // is set outright because the rounded product could truncate to one row less. When m > cap the
    // step exceeds 1, so rows do not repeat.
    if (m > cap) pos = (cap > 1 && k == cap - 1) ? m - 1 : static_cast<std::size_t>(static_cast<double>(k) * step);
    // A loop rather than a single test, since parts without vertices have to be stepped over too;
    // pos stays below the total, so part never runs past the list.
    while (static_cast<Eigen::Index>(pos) >= part_start + parts[part].mesh.vertices.rows()) {
      part_start += parts[part].mesh.vertices.rows();
      ++part;
    }
    out.row(static_cast<Eigen::Index>(k)) = parts[part].mesh.vertices.row(static_cast<Eigen::Index>(pos) - part_start);
  }
  return out;
}

}  // namespace kinemora::orient
