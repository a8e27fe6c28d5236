#pragma once
// Changes a robot's mesh assembly in ways that leave its mechanics alone, to
// see whether the joint answers depend on something that is not mechanics:
//  - turn: one fixed rigid motion of the whole assembly, a rotation about an
//    axis along no world axis by an angle of no round value, then a shift;
//    the true joint axes turn with it and the anchors move with it;
//  - subdivide: every triangle split into four at its edge midpoints, the
//    same surface cut into four times the facets;
//  - scale: every vertex multiplied by one factor about the origin, the same
//    robot built larger or smaller; the true anchors scale with it (the axes
//    do not turn), and so does every tolerance on a length;
//  - pose: the robot moved to another pose of its own joints (a new value
//    per joint drawn from a seed, assembly_pose.hpp), before any of the
//    above; the truth moves with the bodies. It changes the mechanics' pose,
//    not the mechanics: the joints are the same joints;
//  - explode: every joint's child subtree moved rigidly along the joint's
//    axis, so the joints open apart and the parts keep their shapes
//    (assembly_explode.hpp), after the pose and before the others; the
//    truth's lines stay where they were;
//  - gap: every object's surface moved inward, so parts that touched stand
//    apart (assembly_gap.hpp), after the pose and any explode and before
//    the others;
//  - coarsen: every object decimated to about a given number of triangles
//    (assembly_coarsen.hpp), before every other change but bare, as a low-resolution
//    export would have written it;
//  - bare: the cross pieces of compound joints drawn with no mesh, their
//    objects removed (assembly_bare.hpp), before every other change; the
//    truth is unchanged;
//  - shift: the whole assembly moved by a translation alone, after any
//    turn, along a slanted direction of no world axis: nothing of the
//    mechanics or its frame changes, only where the coordinates round when
//    the meshes are read in single precision.
// Both act on the OBJ text the benchmark reads (vertices "v", normals "vn",
// faces "f"; a polygon face is cut into a fan of triangles first, texture and
// normal references are dropped from the faces they rewrite).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace kinemora::bench {

struct Perturbation {
  bool turn = false;
  bool subdivide = false;
  double scale = 1.0;  // metres stay metres: the robot itself is larger or smaller
  std::optional<std::uint64_t> pose;  // the seed of a new pose of the robot's joints (assembly_pose.hpp)
  double explode_mm = 0.0;  // how far every joint's child subtree moves along its axis (assembly_explode.hpp), millimetres
  double gap_mm = 0.0;  // the clearance opened between touching parts (assembly_gap.hpp), millimetres
  double shift_mm = 0.0;  // the length of the whole-assembly translation (shift_motion), millimetres
  std::size_t coarsen = 0;  // the triangles each object keeps (assembly_coarsen.hpp); 0 keeps them all
  // The farthest apart the two joints of a cross piece drawn bare are (assembly_bare.hpp), millimetres; none: all drawn
  std::optional<double> bare_mm;
  bool scaled() const { return scale != 1.0; }
  bool exploded() const { return explode_mm != 0.0; }
  bool gapped() const { return gap_mm != 0.0; }
  bool shifted() const { return shift_mm != 0.0; }
  bool coarsened() const { return coarsen != 0; }
  bool bared() const { return bare_mm.has_value(); }
  bool any() const {
    return turn || subdivide || scaled() || pose || exploded() || gapped() || shifted() || coarsened() || bared();
  }
  std::string summary() const {
    std::vector<std::string> words;
    if (bared()) {
      char s[48];
      std::snprintf(s, sizeof s, "bare %g mm", *bare_mm);
      words.push_back(s);
    }
    if (coarsened()) words.push_back("coarsen " + std::to_string(coarsen));
    if (pose) words.push_back("pose " + std::to_string(*pose));
    if (exploded()) {
      char s[48];
      std::snprintf(s, sizeof s, "explode %g mm", explode_mm);
      words.push_back(s);
    }
    if (gapped()) {
      char s[48];
      std::snprintf(s, sizeof s, "gap %g mm", gap_mm);
      words.push_back(s);
    }
    if (subdivide) words.push_back("subdivide");
    if (scaled()) {
      char s[48];
      std::snprintf(s, sizeof s, "scale %g", scale);
      words.push_back(s);
    }
    if (turn) words.push_back("turn");
    if (shifted()) {
      char s[48];
      std::snprintf(s, sizeof s, "shift %g mm", shift_mm);
      words.push_back(s);
    }
    if (words.empty()) return "none";
    std::string out = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) out += " + " + words[i];
    return out;
  }
};

// The rigid motion of `turn`: x -> R x + t.
struct RigidMotion {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d shift = Eigen::Vector3d::Zero();
  Eigen::Vector3d point(const Eigen::Vector3d& p) const { return rotation * p + shift; }
  Eigen::Vector3d direction(const Eigen::Vector3d& d) const { return rotation * d; }
};

// About 47.3 degrees about a slanted axis, then a shift of a few decimetres:
// no world axis, plane or grid stays where it was.
inline RigidMotion turn_motion() {
  RigidMotion m;
  m.rotation = Eigen::AngleAxisd(0.8257, Eigen::Vector3d(0.37, -0.52, 0.77).normalized()).toRotationMatrix();
  m.shift = Eigen::Vector3d(0.137, -0.291, 0.083);
  return m;
}

// The translation of `shift`: `mm` millimetres along a slanted direction,
// so every coordinate moves by a length of no round value.
inline RigidMotion shift_motion(double mm) {
  RigidMotion m;
  m.shift = Eigen::Vector3d(0.61, -0.47, 0.64).normalized() * (mm * 1e-3);
  return m;
}

namespace perturb_detail {

inline void write_vertex(std::string& out, const char* tag, const Eigen::Vector3d& p) {
  char s[96];
  std::snprintf(s, sizeof s, "%s %.10g %.10g %.10g\n", tag, p.x(), p.y(), p.z());
  out += s;
}

// The text's lines, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The point a "v" line gives.
inline Eigen::Vector3d vertex_of(const std::string& line) {
  std::istringstream v(line.substr(2));
  Eigen::Vector3d p;
  v >> p.x() >> p.y() >> p.z();
  return p;
}

// The vertex indices of a face line's corners (1-based, negatives resolved
// against `count` vertices so far); empty when one does not parse.
inline std::vector<long long> face_corners(const std::string& line, long long count) {
  std::vector<long long> corners;
  std::istringstream in(line.substr(2));
  std::string word;
  while (in >> word) {
    long long i = 0;
    try {
      i = std::stoll(word.substr(0, word.find('/')));
    } catch (...) {
      return {};
    }
    if (i < 0) i = count + 1 + i;
    if (i < 1 || i > count) return {};
    corners.push_back(i);
  }
  return corners;
}

}  // namespace perturb_detail

// The OBJ text with every triangle split into four at its edge midpoints. A
// midpoint is shared by the triangles that share the edge's two vertices, so
// an indexed mesh stays closed where it was; a triangle soup's neighbours get
// bit-identical midpoints, as (a + b) / 2 does not depend on the order.
inline std::string subdivide_obj(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  std::vector<Eigen::Vector3d> written;  // every vertex written, in the new numbering
  std::vector<long long> renumbered;     // an input vertex's number in the new numbering
  std::unordered_map<std::uint64_t, long long> midpoint;
  std::istringstream in(text);
  std::string line;
  const auto add = [&](const Eigen::Vector3d& p) {
    written.push_back(p);
    perturb_detail::write_vertex(out, "v", p);
    return static_cast<long long>(written.size());
  };
  const auto mid = [&](long long a, long long b) {
    const std::uint64_t key =
        (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint64_t>(std::max(a, b));
    const auto [it, fresh] = midpoint.emplace(key, 0);
    if (fresh) it->second = add((written[a - 1] + written[b - 1]) * 0.5);
    return it->second;
  };
  const auto face = [&](long long a, long long b, long long c) {
    out += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
  };
  while (std::getline(in, line)) {
    if (line.rfind("v ", 0) == 0) {
      std::istringstream v(line.substr(2));
      Eigen::Vector3d p;
      v >> p.x() >> p.y() >> p.z();
      renumbered.push_back(add(p));
      continue;
    }
    if (line.rfind("f ", 0) != 0) {
      out += line + "\n";
      continue;
    }
    auto corners = perturb_detail::face_corners(line, static_cast<long long>(renumbered.size()));
    if (corners.size() < 3) {
      out += line + "\n";
      continue;
    }
    for (long long& c : corners) c = renumbered[c - 1];
    for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
      const long long a = corners[0], b = corners[k], c = corners[k + 1];
      const long long ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      face(a, ab, ca);
      face(ab, b, bc);
      face(ca, bc, c);
      face(ab, bc, ca);
    }
  }
  return out;
}

// The OBJ text with each object's vertices moved and normals turned by the
// motion `motion_of` gives for its name (the text of its "o" or "g" line;
// "" for what comes before the first).
template <class MotionOf>
inline std::string move_obj_objects(const std::string& text, const MotionOf& motion_of) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::istringstream in(text);
  std::string line;
  RigidMotion m = motion_of(std::string());
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) m = motion_of(line.substr(2));
    const bool vertex = line.rfind("v ", 0) == 0, normal = line.rfind("vn ", 0) == 0;
    if (!vertex && !normal) {
      out += line + "\n";
      continue;
    }
    std::istringstream v(line.substr(vertex ? 2 : 3));
    Eigen::Vector3d p;
    v >> p.x() >> p.y() >> p.z();
    perturb_detail::write_vertex(out, vertex ? "v" : "vn", vertex ? m.point(p) : m.direction(p));
  }
  return out;
}

// The OBJ text with every vertex moved and every normal turned by `m`.
inline std::string move_obj(const std::string& text, const RigidMotion& m) {
  return move_obj_objects(text, [&](const std::string&) { return m; });
}

// The OBJ text with every vertex multiplied by `factor` about the origin;
// normals keep their directions.
inline std::string scale_obj(const std::string& text, double factor) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("v ", 0) != 0) {
      out += line + "\n";
      continue;
    }
    std::istringstream v(line.substr(2));
    Eigen::Vector3d p;
    v >> p.x() >> p.y() >> p.z();
    perturb_detail::write_vertex(out, "v", p * factor);
  }
  return out;
}

// The assembly as `p` changes it (subdivided first, then scaled, then
// turned, then shifted).
inline std::string perturb_obj(std::string text, const Perturbation& p) {
  if (p.subdivide) text = subdivide_obj(text);
  if (p.scaled()) text = scale_obj(text, p.scale);
  if (p.turn) text = move_obj(text, turn_motion());
  if (p.shifted()) text = move_obj(text, shift_motion(p.shift_mm));
  return text;
}

}  // namespace kinemora::bench
