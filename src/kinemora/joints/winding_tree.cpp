#include "kinemora/joints/winding_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kinemora/joints/rough_atan.hpp"

namespace kinemora::joints {

namespace {

using geometry::Vec3;

// Faces of a leaf, at most.
constexpr std::uint32_t kLeafFaces = 8;
// A cluster counts as its dipole where the point lies further than this many
// of its sphere's radii from the sphere's centre.
constexpr double kFarRadii = 6.0;
constexpr double kEps = std::numeric_limits<double>::epsilon();

}  // namespace

WindingTree::WindingTree(geometry::MeshRef mesh) : mesh_(mesh) {
  const auto faces = static_cast<std::uint32_t>(mesh.faces.rows());
  std::vector<Vec3> centroids(faces);
  order_.resize(faces);
  for (std::uint32_t f = 0; f < faces; ++f) {
    order_[f] = f;
    centroids[f] = (mesh.vertices.row(mesh.faces(f, 0)) + mesh.vertices.row(mesh.faces(f, 1)) +
                    mesh.vertices.row(mesh.faces(f, 2)))
                       .transpose() /
                   3.0;
  }
  nodes_.reserve(2 * (faces / kLeafFaces + 1));
  if (faces > 0) build(0, faces, centroids);
  double least = std::numeric_limits<double>::infinity();
  for (const Node& node : nodes_) least = std::min(least, node.radius);
  dipole_reach_ = kFarRadii * least;
}

// The node over order_[begin, end): split at the median centroid along the
// centroids' widest spread.
std::uint32_t WindingTree::build(std::uint32_t begin, std::uint32_t end, const std::vector<Vec3>& centroids) {
  const auto at = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{});
  nodes_[at].begin = begin;
  nodes_[at].end = end;
  measure(nodes_[at]);
  if (end - begin <= kLeafFaces) return at;
  Vec3 lo = centroids[order_[begin]], hi = lo;
  for (std::uint32_t k = begin + 1; k < end; ++k) {
    lo = lo.cwiseMin(centroids[order_[k]]);
    hi = hi.cwiseMax(centroids[order_[k]]);
  }
  Eigen::Index axis = 0;
  (hi - lo).maxCoeff(&axis);
  const std::uint32_t mid = begin + (end - begin) / 2;
  std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                   [&](std::uint32_t a, std::uint32_t b) { return centroids[a](axis) < centroids[b](axis); });
  const std::uint32_t left = build(begin, mid, centroids);
  const std::uint32_t right = build(mid, end, centroids);
  nodes_[at].left = left;
  nodes_[at].right = right;
  return at;
}

// The node's sphere (about the middle of its corners' box, the radius grown
// against the rounding of the distances), area and vector area.
void WindingTree::measure(Node& node) const {
  const auto& V = mesh_.vertices;
  const auto& F = mesh_.faces;
  Vec3 lo = V.row(F(order_[node.begin], 0)).transpose(), hi = lo;
  for (std::uint32_t k = node.begin; k < node.end; ++k)
    for (int j = 0; j < 3; ++j) {
      lo = lo.cwiseMin(V.row(F(order_[k], j)).transpose());
      hi = hi.cwiseMax(V.row(F(order_[k], j)).transpose());
    }
  node.centre = 0.5 * (lo + hi);
  double radius = 0.0, area = 0.0;
  Vec3 vector_area = Vec3::Zero();
  for (std::uint32_t k = node.begin; k < node.end; ++k) {
    const Vec3 a = V.row(F(order_[k], 0)).transpose(), b = V.row(F(order_[k], 1)).transpose(),
               c = V.row(F(order_[k], 2)).transpose();
    radius = std::max({radius, (a - node.centre).norm(), (b - node.centre).norm(), (c - node.centre).norm()});
    const Vec3 twice = (b - a).cross(c - a);
    area += 0.5 * twice.norm();
    vector_area += 0.5 * twice;
  }
  node.radius = radius * (1.0 + 1e-9);
  node.area = area * (1.0 + 1e-9);
  node.vector_area = vector_area;
}

// The leaf's faces' solid angles at p by the quick arc tangent, made of the
// same offsets, lengths and products as the full sum makes.
bool WindingTree::add_faces(const Node& node, const Vec3& p, double* sum, double* error) const {
  const auto& V = mesh_.vertices;
  const auto& F = mesh_.faces;
  for (std::uint32_t k = node.begin; k < node.end; ++k) {
    const auto f = static_cast<Eigen::Index>(order_[k]);
    const Vec3 a = V.row(F(f, 0)).transpose() - p, b = V.row(F(f, 1)).transpose() - p,
               c = V.row(F(f, 2)).transpose() - p;
    double angle = 0.0;
    if (!rough_atan2(solid_angle_numerator(a, b, c), solid_angle_denominator(a, b, c, a.norm(), b.norm(), c.norm()),
                     &angle))
      return false;
    *sum += 2.0 * angle;
    *error += 2.0 * kRoughAtanError;
  }
  return true;
}

std::optional<WindingTree::Bounded> WindingTree::bounded_sum(const Vec3& p, std::size_t most_faces,
                                                             std::vector<std::uint32_t>& leaves) const {
  Bounded out;
  leaves.clear();
  std::size_t near_faces = 0;
  // Depth first, the right child waiting under the left: at most one node
  // waits per level, and the median splits make at most 33 levels. The
  // clusters count as dipoles at once; the leaves near p wait in `leaves`
  // until the count of their faces is known to be within `most_faces`.
  std::array<std::uint32_t, 64> stack;
  std::size_t waiting = 0;
  if (!nodes_.empty()) stack[waiting++] = 0;
  while (waiting > 0) {
    const std::uint32_t at = stack[--waiting];
    const Node& node = nodes_[at];
    const Vec3 off = node.centre - p;
    const double d = off.norm();
    // The least distance from p to the sphere, kept under itself.
    const double gap = d * (1.0 - 1e-12) - node.radius;
    if (gap > (kFarRadii - 1.0) * node.radius) {
      out.sum += node.vector_area.dot(off) / (d * d * d);
      // The dipole's own error, a billionth of the cluster's largest solid
      // angle for the roundings of the dipole, and for each face's full
      // term the roundings of its offsets, products and arc tangent (a
      // few units of the last place of its angle, which is small here).
      const auto count = static_cast<double>(node.end - node.begin);
      out.error +=
          2.0 * node.area * node.radius / (gap * gap * gap) + 1e-9 * node.area / (gap * gap) + 256.0 * kEps * count;
      continue;
    }
    if (node.left == 0) {
      near_faces += node.end - node.begin;
      if (near_faces > most_faces) return std::nullopt;
      leaves.push_back(at);
      continue;
    }
    stack[waiting++] = node.right;
    stack[waiting++] = node.left;
  }
  for (const std::uint32_t at : leaves)
    if (!add_faces(nodes_[at], p, &out.sum, &out.error)) return std::nullopt;
  return out;
}

}  // namespace kinemora::joints
