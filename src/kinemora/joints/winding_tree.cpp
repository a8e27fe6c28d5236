#include "kinemora/joints/winding_tree.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kinemora/joints/rough_atan.hpp"
#include "kinemora/joints/solid_angle_lanes.hpp"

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

#if defined(__x86_64__)

// The faces of order[*k, end) four at a time, on processors that have the
// registers, the same steps as WindingTree::add_faces's pairs, lane by lane,
// the angles added to `total` in the faces' order; *k is left at the first
// face not read. False where the quick arc tangent declines a face. Each
// function is compiled for the registers alone (a target attribute; a
// lambda would not inherit it, so the helpers are functions).
#define KINEMORA_WIDE __attribute__((target("avx2")))
KINEMORA_WIDE inline __m256d length4(__m256d x, __m256d y, __m256d z) {
  return _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z)));
}
// rough_atan_unit, lane by lane: its coefficients, by Horner's rule.
KINEMORA_WIDE inline __m256d rough_atan_unit4(__m256d t) {
  const __m256d x2 = _mm256_mul_pd(t, t);
  __m256d poly = _mm256_set1_pd(kRoughAtanFit[0]);
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[1]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[2]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[3]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[4]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[5]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[6]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[7]));
  poly = _mm256_add_pd(_mm256_mul_pd(poly, x2), _mm256_set1_pd(kRoughAtanFit[8]));
  return _mm256_mul_pd(t, poly);
}
KINEMORA_WIDE inline __m256d choose4(__m256d mask, __m256d yes, __m256d no) { return _mm256_blendv_pd(no, yes, mask); }

KINEMORA_WIDE bool add_quads(const geometry::Vertices& V, const geometry::Faces& F, const std::uint32_t* order,
                             std::uint32_t* k, std::uint32_t end, const Vec3& p, double* total, double* bound) {
  const __m256d px = _mm256_set1_pd(p.x()), py = _mm256_set1_pd(p.y()), pz = _mm256_set1_pd(p.z());
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d sign_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
  const __m256d zero = _mm256_setzero_pd();
  const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d half_pi = _mm256_set1_pd(kRoughHalfPi), pi = _mm256_set1_pd(kRoughPi);
  double sum = *total, error = *bound;
  for (; *k + 4 <= end; *k += 4) {
    const Eigen::Index f0 = order[*k], f1 = order[*k + 1], f2 = order[*k + 2], f3 = order[*k + 3];
    __m256d corner[3][3];
    for (int j = 0; j < 3; ++j) {
      const Eigen::Index r0 = F(f0, j), r1 = F(f1, j), r2 = F(f2, j), r3 = F(f3, j);
      corner[j][0] = _mm256_sub_pd(_mm256_set_pd(V(r3, 0), V(r2, 0), V(r1, 0), V(r0, 0)), px);
      corner[j][1] = _mm256_sub_pd(_mm256_set_pd(V(r3, 1), V(r2, 1), V(r1, 1), V(r0, 1)), py);
      corner[j][2] = _mm256_sub_pd(_mm256_set_pd(V(r3, 2), V(r2, 2), V(r1, 2), V(r0, 2)), pz);
    }
    const __m256d ax = corner[0][0], ay = corner[0][1], az = corner[0][2];
    const __m256d bx = corner[1][0], by = corner[1][1], bz = corner[1][2];
    const __m256d cx = corner[2][0], cy = corner[2][1], cz = corner[2][2];
    __m256d y, x;
    solid_angle_arguments4(ax, ay, az, bx, by, bz, cx, cy, cz, length4(ax, ay, az), length4(bx, by, bz),
                           length4(cx, cy, cz), y, x);
    const __m256d abs_x = _mm256_and_pd(x, abs_mask), abs_y = _mm256_and_pd(y, abs_mask);
    const __m256d x_wider = _mm256_cmp_pd(abs_x, abs_y, _CMP_GT_OQ), y_wider = _mm256_cmp_pd(abs_y, abs_x, _CMP_GT_OQ);
    const __m256d big = choose4(x_wider, abs_x, abs_y), small = choose4(x_wider, abs_y, abs_x);
    const __m256d taken = _mm256_and_pd(_mm256_cmp_pd(big, zero, _CMP_GT_OQ), _mm256_cmp_pd(big, infinity, _CMP_LT_OQ));
    if (_mm256_movemask_pd(taken) != 15) return false;
    __m256d a = rough_atan_unit4(_mm256_div_pd(small, big));
    a = choose4(y_wider, _mm256_sub_pd(half_pi, a), a);
    a = choose4(_mm256_cmp_pd(x, zero, _CMP_LT_OQ), _mm256_sub_pd(pi, a), a);
    alignas(32) double angles[4];
    _mm256_store_pd(angles, _mm256_xor_pd(a, _mm256_and_pd(y, sign_mask)));
    for (const double angle : angles) {
      sum += 2.0 * angle;
      error += 2.0 * kRoughAtanError;
    }
  }
  *total = sum;
  *bound = error;
  return true;
}
#undef KINEMORA_WIDE

bool wide_registers() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

#endif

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
// same offsets, lengths and products as the full sum makes. Two faces at a
// time where the processor has the registers: each lane makes the scalar
// spelling's numbers in its order (offsets; x^2 + y^2, plus z^2, as
// Vec3::norm sums them; the cross product's terms as Vec3::cross makes
// them; dot products summed from the first term; rough_atan_unit's
// polynomial as written; both sides of each of atan2_from_unit's choices
// made and one kept; four faces at a time where it has wider registers),
// and the angles are added in the faces' order, so the
// sum and its error are the face-by-face loop's to the bit. False, and
// `sum` and `error` left as they were, where the quick arc tangent
// declines a face.
bool WindingTree::add_faces(const Node& node, const Vec3& p, double* sum, double* error) const {
  const auto& V = mesh_.vertices;
  const auto& F = mesh_.faces;
  // Summed here and handed back only with every face taken: the caller
  // drops a sum a face declined.
  double total = *sum, bound = *error;
  std::uint32_t k = node.begin;
#if defined(__x86_64__)
  if (node.end - node.begin >= 4 && wide_registers() &&
      !add_quads(V, F, order_.data(), &k, node.end, p, &total, &bound))
    return false;
#endif
#if defined(__SSE2__)
  const __m128d px = _mm_set1_pd(p.x()), py = _mm_set1_pd(p.y()), pz = _mm_set1_pd(p.z());
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d sign_mask = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
  const __m128d zero = _mm_setzero_pd();
  const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
  const __m128d half_pi = _mm_set1_pd(kRoughHalfPi), pi = _mm_set1_pd(kRoughPi);
  const auto choose = [](__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
  };
  const auto length = [](__m128d x, __m128d y, __m128d z) {
    return _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z)));
  };
  for (; k + 2 <= node.end; k += 2) {
    const auto f0 = static_cast<Eigen::Index>(order_[k]), f1 = static_cast<Eigen::Index>(order_[k + 1]);
    const auto corner = [&](int j, int axis, const __m128d& at) {
      return _mm_sub_pd(_mm_set_pd(V(F(f1, j), axis), V(F(f0, j), axis)), at);
    };
    const __m128d ax = corner(0, 0, px), ay = corner(0, 1, py), az = corner(0, 2, pz);
    const __m128d bx = corner(1, 0, px), by = corner(1, 1, py), bz = corner(1, 2, pz);
    const __m128d cx = corner(2, 0, px), cy = corner(2, 1, py), cz = corner(2, 2, pz);
    __m128d y, x;
    solid_angle_arguments2(ax, ay, az, bx, by, bz, cx, cy, cz, length(ax, ay, az), length(bx, by, bz),
                           length(cx, cy, cz), y, x);
    const __m128d abs_x = _mm_and_pd(x, abs_mask), abs_y = _mm_and_pd(y, abs_mask);
    const __m128d x_wider = _mm_cmpgt_pd(abs_x, abs_y), y_wider = _mm_cmpgt_pd(abs_y, abs_x);
    const __m128d big = choose(x_wider, abs_x, abs_y), small = choose(x_wider, abs_y, abs_x);
    const __m128d taken = _mm_and_pd(_mm_cmpgt_pd(big, zero), _mm_cmplt_pd(big, infinity));
    if (_mm_movemask_pd(taken) != 3) return false;
    const __m128d t = _mm_div_pd(small, big);
    __m128d a = rough_atan_poly<__m128d>(
        t, [](__m128d u, __m128d v) { return _mm_mul_pd(u, v); }, [](__m128d u, __m128d v) { return _mm_add_pd(u, v); },
        [](double c) { return _mm_set1_pd(c); });
    a = choose(y_wider, _mm_sub_pd(half_pi, a), a);
    a = choose(_mm_cmplt_pd(x, zero), _mm_sub_pd(pi, a), a);
    alignas(16) double angles[2];
    _mm_store_pd(angles, _mm_xor_pd(a, _mm_and_pd(y, sign_mask)));
    total += 2.0 * angles[0];
    bound += 2.0 * kRoughAtanError;
    total += 2.0 * angles[1];
    bound += 2.0 * kRoughAtanError;
  }
#endif
  for (; k < node.end; ++k) {
    const auto f = static_cast<Eigen::Index>(order_[k]);
    const Vec3 a = V.row(F(f, 0)).transpose() - p, b = V.row(F(f, 1)).transpose() - p,
               c = V.row(F(f, 2)).transpose() - p;
    double angle = 0.0;
    if (!rough_atan2(solid_angle_numerator(a, b, c), solid_angle_denominator(a, b, c, a.norm(), b.norm(), c.norm()),
                     &angle))
      return false;
    total += 2.0 * angle;
    bound += 2.0 * kRoughAtanError;
  }
  *sum = total;
  *error = bound;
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
