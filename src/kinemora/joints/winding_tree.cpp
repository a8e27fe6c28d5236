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
// Nearer than that, a cluster still counts as its dipole where the point
// lies beyond this many radii from the sphere and the dipole's error is at
// most kCloseError: long thin faces make a large sphere about little area.
constexpr double kCloseRadii = 1.0;
constexpr double kCloseError = 0.02;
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

std::optional<WindingTree::Dipole> WindingTree::dipole(std::uint32_t at, const Vec3& p) const {
  const Node& node = nodes_[at];
  const Vec3 off = node.centre - p;
  const double d = off.norm();
  // The least distance from p to the sphere, kept under itself.
  const double gap = d * (1.0 - 1e-12) - node.radius;
  if (!(gap > kCloseRadii * node.radius) || !(gap > 0.0)) return std::nullopt;
  // The dipole's own error, a billionth of the cluster's largest solid
  // angle for the roundings of the dipole, and for each face's full term
  // the roundings of its offsets, products and arc tangent (a few units of
  // the last place of its angle, which is small here).
  const auto count = static_cast<double>(node.end - node.begin);
  const double error =
      2.0 * node.area * node.radius / (gap * gap * gap) + 1e-9 * node.area / (gap * gap) + 256.0 * kEps * count;
  if (!(gap > (kFarRadii - 1.0) * node.radius) && !(error <= kCloseError)) return std::nullopt;
  return Dipole{error, node.vector_area.dot(off) / (d * d * d), at};
}

std::optional<WindingTree::Bounded> WindingTree::bounded_sum(const Vec3& p, std::size_t most_faces, Scratch& scratch,
                                                             const Settle* settle) const {
  auto& leaves = scratch.leaves;
  auto& dipoles = scratch.dipoles;
  leaves.clear();
  dipoles.clear();
  std::size_t near_faces = 0;
  // The node's clusters that count as dipoles into `dipoles`, the leaves
  // near p into `leaves`; false once more than `most_faces` faces lie in
  // those leaves. Depth first, the right child waiting under the left: at
  // most one node waits per level, and the median splits make at most 33
  // levels.
  const auto gather = [&](std::uint32_t top) {
    std::array<std::uint32_t, 64> stack;
    std::size_t waiting = 0;
    stack[waiting++] = top;
    while (waiting > 0) {
      const std::uint32_t at = stack[--waiting];
      if (const auto far = dipole(at, p)) {
        dipoles.push_back(*far);
        continue;
      }
      const Node& node = nodes_[at];
      if (node.left == 0) {
        near_faces += node.end - node.begin;
        if (near_faces > most_faces) return false;
        leaves.push_back(at);
        continue;
      }
      stack[waiting++] = node.right;
      stack[waiting++] = node.left;
    }
    return true;
  };
  if (!nodes_.empty() && !gather(0)) return std::nullopt;
  // The faces of the leaves near p are summed only once their count is
  // known to be within `most_faces`.
  double near_sum = 0.0, near_error = 0.0;
  const auto add_leaves = [&](std::size_t from) {
    for (std::size_t k = from; k < leaves.size(); ++k)
      if (!add_faces(nodes_[leaves[k]], p, &near_sum, &near_error)) return false;
    return true;
  };
  if (!add_leaves(0)) return std::nullopt;

  const auto total = [&] {
    Bounded out{near_sum, near_error};
    for (const Dipole& far : dipoles) {
      out.sum += far.term;
      out.error += far.error;
    }
    return out;
  };
  Bounded out = total();
  if (!settle) return out;
  const auto short_by = [&](const Bounded& b) {
    return b.error + settle->margin - std::abs(std::abs(b.sum) - settle->threshold);
  };
  // Not settled: the clusters of the largest errors, as many as together
  // carry what the error must shed, are read again as their children (a
  // leaf as its faces), and the sum made again, until it settles.
  const auto larger_error = [](const Dipole& a, const Dipole& b) { return a.error < b.error; };
  std::make_heap(dipoles.begin(), dipoles.end(), larger_error);
  for (double shed = short_by(out); shed >= 0.0 && !dipoles.empty(); shed = short_by(out)) {
    double dropped = 0.0;
    while (dropped <= shed && !dipoles.empty()) {
      std::pop_heap(dipoles.begin(), dipoles.end(), larger_error);
      const Dipole opened = dipoles.back();
      dipoles.pop_back();
      dropped += opened.error;
      const Node& node = nodes_[opened.node];
      const std::size_t before = dipoles.size(), leaves_before = leaves.size();
      if (node.left == 0) {
        near_faces += node.end - node.begin;
        if (near_faces > most_faces) return std::nullopt;
        leaves.push_back(opened.node);
      } else if (!gather(node.left) || !gather(node.right)) {
        return std::nullopt;
      }
      for (std::size_t k = before; k < dipoles.size(); ++k)
        std::push_heap(dipoles.begin(), dipoles.begin() + static_cast<std::ptrdiff_t>(k) + 1, larger_error);
      if (!add_leaves(leaves_before)) return std::nullopt;
    }
    out = total();
  }
  return out;
}

}  // namespace kinemora::joints
