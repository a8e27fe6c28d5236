#pragma once
// Opens a clearance between the parts of a robot's mesh assembly: every
// object's surface is moved inward by the same depth, so two parts that
// touched stand twice that depth apart where they met (visual meshes are
// often exported so, a few millimetres between the moving parts, and some
// robots stand tens of millimetres apart at their joints).
//
// Each vertex moves along its inward vertex normal, taken over the faces
// around it: vertices at the same position within one object are welded
// first, so a triangle soup moves as the indexed mesh would, and its faces
// (area-weighted) give a least-squares offset x with n_f . x = -depth for
// each face normal n_f around it. On a smooth surface that is the area-
// weighted normal times the depth; at a box's edge or corner it moves every
// face's plane the full depth (a plain normal move would shift a cube's
// faces by depth / sqrt(3) at its corners and leave the facing parts nearer
// than asked). Directions along which the faces give no evidence (an edge's
// own line, a flat face's plane) are left alone, and no vertex moves farther
// than three depths (a needle tip). An object whose faces enclose a negative
// volume was written with its winding turned inside out: its normals are
// turned back first. Vertices on no face stay; faces, groups, normal lines
// and every other line are kept as they are (an offset surface's normals
// are the original's).
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "assembly_perturb.hpp"

namespace kinemora::bench {

// A face direction counts at a vertex when its weight is at least this share
// of the strongest one (a slightly curved surface's tangents do not).
inline constexpr double kGapEvidenceShare = 0.05;
// The farthest a vertex moves, in depths.
inline constexpr double kGapMaxMove = 3.0;
// Vertices of one object this close (metres, per coordinate) are one vertex.
inline constexpr double kGapWeldQuantum = 1e-9;

// The OBJ text with every object's surface moved inward by `depth` (metres;
// 0 gives the text back unchanged).
inline std::string gap_obj(const std::string& text, double depth) {
  if (depth == 0.0) return text;
  const std::vector<std::string> lines = perturb_detail::lines_of(text);
  // Vertices, their objects and their weld groups.
  std::vector<Eigen::Vector3d> position;
  std::vector<std::size_t> group_of;
  std::vector<std::size_t> object_of_group;
  std::map<std::tuple<std::size_t, long long, long long, long long>, std::size_t> weld;
  std::vector<Eigen::Matrix3d> weight;  // sum of area * n n^T per group
  std::vector<Eigen::Vector3d> pull;    // sum of area * n per group
  std::vector<double> volume;           // six times the signed volume per object
  std::size_t object = 0;
  const auto key = [](double v) { return std::llround(v / kGapWeldQuantum); };
  for (const std::string& line : lines) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) {
      ++object;
      continue;
    }
    if (line.rfind("v ", 0) == 0) {
      const Eigen::Vector3d p = perturb_detail::vertex_of(line);
      position.push_back(p);
      const auto [it, fresh] = weld.emplace(std::make_tuple(object, key(p.x()), key(p.y()), key(p.z())), weight.size());
      if (fresh) {
        weight.push_back(Eigen::Matrix3d::Zero());
        pull.push_back(Eigen::Vector3d::Zero());
        object_of_group.push_back(object);
      }
      group_of.push_back(it->second);
      continue;
    }
    if (line.rfind("f ", 0) != 0) continue;
    const auto corners = perturb_detail::face_corners(line, static_cast<long long>(position.size()));
    for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
      const std::size_t ia = corners[0] - 1, ib = corners[k] - 1, ic = corners[k + 1] - 1;
      const Eigen::Vector3d &a = position[ia], &b = position[ib], &c = position[ic];
      const Eigen::Vector3d area2 = (b - a).cross(c - a);
      const double twice = area2.norm();
      if (twice == 0.0) continue;
      const Eigen::Vector3d n = area2 / twice;
      const std::size_t owner = object_of_group[group_of[ia]];
      if (volume.size() <= owner) volume.resize(owner + 1, 0.0);
      volume[owner] += a.dot(b.cross(c));
      for (const std::size_t i : {ia, ib, ic}) {
        const std::size_t g = group_of[i];
        weight[g] += 0.5 * twice * n * n.transpose();
        pull[g] += 0.5 * twice * n;
      }
    }
  }
  // Each group's move.
  std::vector<Eigen::Vector3d> move(weight.size(), Eigen::Vector3d::Zero());
  for (std::size_t g = 0; g < weight.size(); ++g) {
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(weight[g]);
    const double strongest = eig.eigenvalues().maxCoeff();
    if (!(strongest > 0.0)) continue;
    const std::size_t owner = object_of_group[g];
    const double outward = owner < volume.size() && volume[owner] < 0.0 ? -1.0 : 1.0;
    Eigen::Vector3d x = Eigen::Vector3d::Zero();
    for (int k = 0; k < 3; ++k) {
      const double lambda = eig.eigenvalues()[k];
      if (lambda < kGapEvidenceShare * strongest) continue;
      const Eigen::Vector3d e = eig.eigenvectors().col(k);
      x -= depth * outward * (e.dot(pull[g]) / lambda) * e;
    }
    const double far = kGapMaxMove * std::abs(depth);
    if (x.norm() > far) x *= far / x.norm();
    move[g] = x;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t vertex = 0;
  for (const std::string& line : lines) {
    if (line.rfind("v ", 0) == 0) {
      perturb_detail::write_vertex(out, "v", position[vertex] + move[group_of[vertex]]);
      ++vertex;
      continue;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace kinemora::bench
