#include "kinemora/joints/geometric.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/channel_axis.hpp"
#include "kinemora/joints/contact_region.hpp"
#include "kinemora/joints/flange_rim.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/nested_axis.hpp"
#include "kinemora/joints/shape_vertices.hpp"
#include "kinemora/joints/telescope.hpp"
#include "kinemora/joints/treaded_disc.hpp"
#include "kinemora/names/linear_name.hpp"

namespace kinemora::joints {

namespace {

using geometry::Mat3;
using geometry::Points;
using geometry::MeshRef;
using geometry::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

Triple to_triple(const Vec3& v) { return {v.x(), v.y(), v.z()}; }
Vec3 vec_of(const Triple& t) { return {t[0], t[1], t[2]}; }

JointPrediction fixed_prediction(std::string_view parent_name, std::string_view child_name,
                                 const Triple& origin, std::string_view source) {
  JointPrediction p;
  p.parent = std::string(parent_name);
  p.child = std::string(child_name);
  p.kind = JointKind::FIXED;
  p.origin_xyz = origin;
  p.confidence = 0.5;
  p.source = std::string(source);
  return p;
}

std::optional<geometry::MeshMassProperties> solid_properties(MeshRef mesh) {
  if (mesh.empty()) return std::nullopt;
  try {
    return geometry::mass_properties(mesh);
  } catch (const geometry::InvalidMeshError&) {
    return std::nullopt;  // bounds no volume: no centre of mass, no tensor
  }
}

// Closest point of triangle (a, b, c) to p (Ericson, Real-Time Collision
// Detection, 5.1.5): exact for every region, degenerate triangles included.
Vec3 closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const Vec3 bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + (d1 / (d1 - d3)) * ab;
  const Vec3 cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + (d2 / (d2 - d6)) * ac;
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
  const double denom = va + vb + vc;
  if (!(denom > 0.0)) return a;  // collapsed triangle: all three regions empty
  return a + ab * (vb / denom) + ac * (vc / denom);
}

struct Triangle {
  Vec3 a, b, c, lo, hi, normal;  // normal: unit, zero for a collapsed triangle
};

Triangle triangle_of(MeshRef mesh, Eigen::Index f) {
  Triangle t;
  t.a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
  t.b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
  t.c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
  t.lo = t.a.cwiseMin(t.b).cwiseMin(t.c);
  t.hi = t.a.cwiseMax(t.b).cwiseMax(t.c);
  t.normal = normalize_direction((t.b - t.a).cross(t.c - t.a)).value_or(Vec3::Zero());
  return t;
}

// Squared distance from p to the box [lo, hi] (0 inside).
double box_distance2(const Vec3& p, const Vec3& lo, const Vec3& hi) {
  const Vec3 d = (lo - p).cwiseMax(p - hi).cwiseMax(Vec3::Zero());
  return d.squaredNorm();
}

struct Nearest {
  double distance = kInf;
  Vec3 normal = Vec3::Zero();  // of the triangle the nearest point lies on
  Vec3 point = Vec3::Zero();   // the nearest point
};

// Exact nearest point of a triangle set for each query, through a bounding
// box hierarchy (median splits of the centroids along the widest axis,
// leaves of at most 8 triangles), nearer child first, pruned by the best
// distance so far: about log(F) boxes per query instead of F. Where the
// nearest point is on an edge or a corner several triangles are equally
// near (within `tie`); the one whose normal is most nearly parallel to the
// query's normal is reported, so the answer does not hang on search order.
class TriangleHierarchy {
 public:
  explicit TriangleHierarchy(const std::vector<Triangle>& tris) : tris_(tris), order_(tris.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    centroids_.reserve(tris.size());
    for (const Triangle& t : tris) centroids_.push_back((t.a + t.b + t.c) / 3.0);
    if (!tris.empty()) build(0, tris.size());
  }

  Nearest nearest(const Vec3& p, const Vec3& normal, double tie) const {
    Nearest out;
    if (nodes_.empty()) return out;
    double best = kInf, best_facing = -1.0;
    std::size_t best_tri = 0;
    const auto reach2 = [&] { return std::isfinite(best) ? (best + tie) * (best + tie) : kInf; };
    // The nodes still to visit, held on the query's own stack rather than
    // allocated for each query: a visit takes one and adds at most two, so
    // they never number more than the tree's levels plus one, and halving
    // at the median leaves fewer than 64 levels for any count of triangles.
    std::array<std::size_t, kMostLevels + 1> stack;
    std::size_t pending = 0;
    stack[pending++] = 0;
    while (pending > 0) {
      const Node& node = nodes_[stack[--pending]];
      if (box_distance2(p, node.lo, node.hi) > reach2()) continue;
      if (node.left == kLeaf) {
        for (std::size_t k = node.begin; k < node.end; ++k) {
          const Triangle& t = tris_[order_[k]];
          if (box_distance2(p, t.lo, t.hi) > reach2()) continue;
          const double d = (closest_on_triangle(p, t.a, t.b, t.c) - p).norm();
          const double facing = std::abs(t.normal.dot(normal));
          if (d < best - tie) {
            best = d;
            best_facing = facing;
            best_tri = order_[k];
          } else if (d <= best + tie) {
            if (facing > best_facing || (facing == best_facing && order_[k] < best_tri)) {
              best_facing = facing;
              best_tri = order_[k];
            }
            best = std::min(best, d);
          }
        }
        continue;
      }
      const double dl = box_distance2(p, nodes_[node.left].lo, nodes_[node.left].hi);
      const double dr = box_distance2(p, nodes_[node.right].lo, nodes_[node.right].hi);
      // The nearer child is searched first (pushed last).
      if (dl <= dr) {
        stack[pending++] = node.right;
        stack[pending++] = node.left;
      } else {
        stack[pending++] = node.left;
        stack[pending++] = node.right;
      }
    }
    if (std::isfinite(best)) {
      const Triangle& t = tris_[best_tri];
      out = {best, t.normal, closest_on_triangle(p, t.a, t.b, t.c)};
    }
    return out;
  }

 private:
  static constexpr std::size_t kLeaf = static_cast<std::size_t>(-1);
  static constexpr std::size_t kLeafSize = 8;
  static constexpr std::size_t kMostLevels = 64;
  struct Node {
    Vec3 lo, hi;
    std::size_t begin, end, left = kLeaf, right = kLeaf;
  };

  std::size_t build(std::size_t begin, std::size_t end) {
    const std::size_t index = nodes_.size();
    nodes_.push_back({Vec3::Constant(kInf), Vec3::Constant(-kInf), begin, end});
    Vec3 clo = Vec3::Constant(kInf), chi = Vec3::Constant(-kInf);
    for (std::size_t k = begin; k < end; ++k) {
      const Triangle& t = tris_[order_[k]];
      nodes_[index].lo = nodes_[index].lo.cwiseMin(t.lo);
      nodes_[index].hi = nodes_[index].hi.cwiseMax(t.hi);
      clo = clo.cwiseMin(centroids_[order_[k]]);
      chi = chi.cwiseMax(centroids_[order_[k]]);
    }
    if (end - begin <= kLeafSize) return index;
    Eigen::Index axis = 0;
    (chi - clo).maxCoeff(&axis);
    const std::size_t mid = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                     order_.begin() + static_cast<std::ptrdiff_t>(mid), order_.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t x, std::size_t y) {
                       const double cx = centroids_[x](axis), cy = centroids_[y](axis);
                       return cx < cy || (cx == cy && x < y);  // a strict total order: the same tree every run
                     });
    const std::size_t left = build(begin, mid);
    const std::size_t right = build(mid, end);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
  }

  const std::vector<Triangle>& tris_;
  std::vector<std::size_t> order_;
  std::vector<Vec3> centroids_;
  std::vector<Node> nodes_;
};

}  // namespace

std::optional<Vec3> normalize_direction(const Vec3& v) {
  const double length = v.norm();
  if (!std::isfinite(length) || length < 1e-9) return std::nullopt;
  return Vec3(v / length);
}

double bounding_radius(MeshRef mesh) {
  if (mesh.empty()) return 1.0;
  const double r = geometry::extents(mesh).norm() / 2.0;
  return r == 0.0 ? 1.0 : r;
}

Points surface_sample(MeshRef mesh, std::size_t n) {
  try {
    return geometry::sample_surface(mesh, n).points;
  } catch (const geometry::InvalidMeshError&) {
    return mesh.vertices;  // nothing to sample: the vertices stand in
  }
}

geometry::KdTree surface_tree(MeshRef mesh, std::size_t n) { return geometry::KdTree(surface_sample(mesh, n)); }

std::vector<bool> near_surface(const Points& points, MeshRef mesh, double bound) {
  std::vector<bool> out(static_cast<std::size_t>(points.rows()), false);
  if (points.rows() == 0 || mesh.faces.rows() == 0 || !(bound > 0.0)) return out;
  // Only triangles that reach the points' box can be near any of them.
  const Vec3 lo = points.colwise().minCoeff().transpose().array() - bound;
  const Vec3 hi = points.colwise().maxCoeff().transpose().array() + bound;
  std::vector<Triangle> tris;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    Triangle t = triangle_of(mesh, f);
    if ((t.lo.array() <= hi.array()).all() && (t.hi.array() >= lo.array()).all()) tris.push_back(std::move(t));
  }
  if (tris.empty()) return out;
  Vec3 tlo = Vec3::Constant(kInf), thi = Vec3::Constant(-kInf);
  for (const Triangle& t : tris) tlo = tlo.cwiseMin(t.lo), thi = thi.cwiseMax(t.hi);
  const TriangleHierarchy hierarchy(tris);
  for (Eigen::Index r = 0; r < points.rows(); ++r) {
    const Vec3 p = points.row(r).transpose();
    if (!p.allFinite() || box_distance2(p, tlo, thi) >= bound * bound) continue;
    out[static_cast<std::size_t>(r)] = hierarchy.nearest(p, Vec3::Zero(), 0.0).distance < bound;
  }
  return out;
}

namespace {

// The axial extent of the mesh's vertices along `axis_in` and their largest
// distance from the axis line through their mean, doubled: (length,
// diameter); absent for an axis without direction or fewer than 4 vertices.
std::optional<std::pair<double, double>> rod_extent(MeshRef mesh, const Vec3& axis_in) {
  const auto axis = normalize_direction(axis_in);
  if (!axis) return std::nullopt;
  const auto& v = mesh.vertices;
  if (v.rows() < 4) return std::nullopt;
  const Vec3 c = v.colwise().mean().transpose();
  double lo = kInf, hi = -kInf, radial_max = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Vec3 rel = v.row(i).transpose() - c;
    const double along = rel.dot(*axis);
    lo = std::min(lo, along);
    hi = std::max(hi, along);
    radial_max = std::max(radial_max, (rel - along * *axis).norm());
  }
  return std::pair{hi - lo, 2.0 * radial_max};
}

}  // namespace

bool is_shaft_like(MeshRef mesh, const Vec3& axis_in, std::optional<double> assembly_diag) {
  if (!assembly_diag || !(*assembly_diag > 0.0)) return false;
  const auto extent = rod_extent(mesh, axis_in);
  if (!extent) return false;
  const auto [length, diameter] = *extent;
  if (diameter <= 1e-9) return false;
  const bool elongated = length / diameter > kShaftAspectTol;
  const bool small = diameter < kShaftMaxDiameterFraction * *assembly_diag;
  return elongated && small;
}

bool rod_along(MeshRef mesh, const Vec3& axis) {
  const auto extent = rod_extent(mesh, axis);
  return extent && extent->second > 1e-9 && extent->first / extent->second > kShaftAspectTol;
}

std::optional<WholePartAxis> whole_part_axis_of_inertia(const Mat3& inertia) {
  if (!inertia.allFinite()) return std::nullopt;
  const geometry::PrincipalAxes pa = geometry::principal_axes(inertia);
  double scale = pa.moments.cwiseAbs().maxCoeff();
  if (scale == 0.0) scale = 1.0;
  const Vec3 e = pa.moments / scale;
  // Candidate i is the axis of moment i, the other two being compared.
  const std::array<std::pair<int, double>, 3> gaps{{
      {2, std::abs(e(0) - e(1))},
      {0, std::abs(e(1) - e(2))},
      {1, std::abs(e(0) - e(2))},
  }};
  auto best = gaps[0];
  for (const auto& g : gaps)
    if (g.second < best.second) best = g;
  if (!(best.second <= kMomentEqualTol)) return std::nullopt;
  const auto axis = normalize_direction(pa.axes.col(best.first));
  if (!axis) return std::nullopt;
  return WholePartAxis{geometry::canonical_sign(*axis), 1.0 - best.second / kMomentEqualTol};
}

std::optional<WholePartAxis> whole_part_axis(MeshRef mesh) {
  const auto props = solid_properties(mesh);
  if (!props) return std::nullopt;
  return whole_part_axis_of_inertia(props->inertia);
}

double symmetry_residual(const geometry::KdTree& tree, const Vec3& axis, const Vec3& center, const Points& points,
                         double radius) {
  if (!(radius > 0.0) || points.rows() == 0) return kInf;
  const auto unit = normalize_direction(axis);
  if (!unit) return kInf;
  double worst = 0.0;
  for (double deg : kSymmetryAnglesDeg) {
    const Mat3 r = Eigen::AngleAxisd(deg * kPi / 180.0, *unit).toRotationMatrix();
    // p' = center + R (p - center), row-wise.
    Points rotated = (points.rowwise() - center.transpose()) * r.transpose();
    rotated.rowwise() += center.transpose();
    const auto hits = tree.nearest(rotated);
    const double sum = std::accumulate(hits.distance.begin(), hits.distance.end(), 0.0);
    const double mean = sum / static_cast<double>(hits.distance.size()) / radius;
    if (!std::isfinite(mean)) return kInf;  // never let a NaN pass as "symmetric"
    worst = std::max(worst, mean);
  }
  return worst;
}

std::optional<LocalAxis> local_axis(MeshRef mesh, const Vec3& interface, const geometry::KdTree& tree) {
  const Points sample = surface_sample(mesh, kSymmetrySamples);
  const Eigen::Index m = sample.rows();
  if (m < 16 || !interface.allFinite()) return std::nullopt;

  std::vector<double> d(static_cast<std::size_t>(m));
  for (Eigen::Index i = 0; i < m; ++i) d[static_cast<std::size_t>(i)] = (sample.row(i).transpose() - interface).norm();
  const auto k = static_cast<Eigen::Index>(
      std::max<double>(12.0, std::floor(static_cast<double>(m) * kNeighborhoodFraction)));
  std::vector<Eigen::Index> order(static_cast<std::size_t>(m));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  // Equal distances keep sample order.
  std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
    return d[static_cast<std::size_t>(a)] < d[static_cast<std::size_t>(b)];
  });
  Points nbr(k, 3);
  for (Eigen::Index i = 0; i < k; ++i) nbr.row(i) = sample.row(order[static_cast<std::size_t>(i)]);
  const Vec3 center = nbr.colwise().mean().transpose();
  const Eigen::MatrixXd centered = nbr.rowwise() - center.transpose();

  Eigen::JacobiSVD<Eigen::MatrixXd> svd(centered, Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) return std::nullopt;
  const Eigen::MatrixXd& dirs = svd.matrixV();  // columns by decreasing singular value

  std::optional<LocalAxis> best;
  double best_radius = 0.0;
  for (Eigen::Index j = 0; j < dirs.cols(); ++j) {
    const auto unit = normalize_direction(dirs.col(j));
    if (!unit) continue;
    const Vec3 axis = geometry::canonical_sign(*unit);
    Eigen::VectorXd radii(k);
    for (Eigen::Index i = 0; i < k; ++i) {
      const Vec3 c = centered.row(i).transpose();
      radii(i) = (c - c.dot(axis) * axis).norm();
    }
    const double mean_r = radii.mean();
    if (!(mean_r > 1e-9)) continue;
    const double var = (radii.array() - mean_r).square().mean();
    const double cv = std::sqrt(var) / mean_r;
    if (std::isnan(cv)) continue;
    if (!best || cv < best->cv) {
      best = LocalAxis{axis, center, cv};
      best_radius = centered.rowwise().norm().maxCoeff();
    }
  }
  if (!best) return std::nullopt;
  if (best->cv > kLocalCvTol) return best;  // untested: the classifier rejects it
  const double sym = symmetry_residual(tree, best->axis, best->center, nbr, best_radius);
  if (!(sym <= kLocalSymTol)) return std::nullopt;
  return best;
}

namespace {

double mean_square_distance(const geometry::KdTree& tree, const Points& q) {
  const auto hits = tree.nearest(q);
  double sum = 0.0;
  for (double d : hits.distance) sum += d * d;
  return sum / static_cast<double>(hits.distance.size());
}

// One angle of symmetry_excess, above the unrotated points' `base`.
double excess_at(const geometry::KdTree& tree, const Vec3& unit, const Vec3& center, const Points& points,
                 double radius, double base, double deg) {
  const Mat3 r = Eigen::AngleAxisd(deg * kPi / 180.0, unit).toRotationMatrix();
  Points rotated = (points.rowwise() - center.transpose()) * r.transpose();
  rotated.rowwise() += center.transpose();
  const double excess = std::sqrt(std::max(0.0, mean_square_distance(tree, rotated) - base)) / radius;
  return std::isfinite(excess) && std::isfinite(base) ? excess : kInf;
}

}  // namespace

double symmetry_excess(const geometry::KdTree& tree, const Vec3& axis, const Vec3& center, const Points& points,
                       double radius, double stop) {
  if (!(radius > 0.0) || points.rows() == 0) return kInf;
  const auto unit = normalize_direction(axis);
  if (!unit) return kInf;
  const double base = mean_square_distance(tree, points);
  double worst = 0.0;
  for (double deg : kSymmetryAnglesDeg) {
    worst = std::max(worst, excess_at(tree, *unit, center, points, radius, base, deg));
    // The worst only grows (excess_at is never NaN), so once past `stop`
    // it stays past it whatever the other angles give.
    if (worst > stop) break;
  }
  return worst;
}

double tangential_normal_rms(const Points& points, const std::vector<Vec3>& normals, const Vec3& axis_in,
                             const Vec3& center) {
  const auto axis = normalize_direction(axis_in);
  if (!axis || static_cast<std::size_t>(points.rows()) != normals.size()) return kInf;
  double sum = 0.0;
  std::size_t used = 0;
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Vec3 d = points.row(i).transpose() - center;
    const Vec3 radial = d - d.dot(*axis) * *axis;
    const Vec3& n = normals[static_cast<std::size_t>(i)];
    const Vec3 across = n - n.dot(*axis) * *axis;
    const double rho = radial.norm(), width = across.norm();
    if (!(width >= 0.3) || !(rho > 1e-12)) continue;
    const double s = axis->cross(radial).dot(across) / (rho * width);
    sum += s * s;
    ++used;
  }
  return used == 0 ? kInf : std::sqrt(sum / static_cast<double>(used));
}

namespace {

// The contact-patch test in one region where the parts meet.
std::optional<LocalAxis> contact_axis_in(MeshRef child, MeshRef parent, const std::optional<FramedRegion>& region) {
  if (!region) return std::nullopt;
  const double margin = region->margin, region_diag = region->diag;

  // The child's faces that reach into the region, sampled; points outside dropped.
  const auto reaching = [&](MeshRef mesh, double grow) {
    const std::vector<Vec3> q = region->framed_vertices(mesh);
    std::vector<Eigen::Index> out;
    for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
      const auto at = [&](int k) -> const Vec3& { return q[static_cast<std::size_t>(mesh.faces(f, k))]; };
      if (region->meets_framed(at(0), at(1), at(2), grow)) out.push_back(f);
    }
    return out;
  };
  const std::vector<Eigen::Index> child_faces = reaching(child, 0.0);
  if (child_faces.empty()) return std::nullopt;
  Faces sub(static_cast<Eigen::Index>(child_faces.size()), 3);
  for (std::size_t i = 0; i < child_faces.size(); ++i) sub.row(static_cast<Eigen::Index>(i)) = child.faces.row(child_faces[i]);
  geometry::SurfaceSample sample;
  try {
    // The child's own vertices under the chosen faces, checked as make_mesh
    // would but not copied.
    geometry::validate_mesh(child.vertices, sub);
    sample = geometry::sample_surface(MeshRef(child.vertices, sub), kPatchSamples);
  } catch (const geometry::InvalidMeshError&) {
    return std::nullopt;  // the faces there have no area
  }
  std::vector<Vec3> face_normals(child_faces.size());
  for (std::size_t k = 0; k < child_faces.size(); ++k) face_normals[k] = triangle_of(child, child_faces[k]).normal;
  std::vector<Vec3> pts, normals;
  for (Eigen::Index i = 0; i < sample.points.rows(); ++i) {
    const Vec3 p = sample.points.row(i).transpose();
    if (!region->contains(p)) continue;
    const Vec3& normal = face_normals[static_cast<std::size_t>(sample.face_index[static_cast<std::size_t>(i)])];
    if (normal.isZero()) continue;
    pts.push_back(p);
    normals.push_back(normal);
  }
  if (pts.size() < kMinWallPoints) return std::nullopt;

  // Exact gaps to the parent's triangles near the region.
  std::vector<Triangle> parent_tris;
  for (const Eigen::Index f : reaching(parent, margin)) parent_tris.push_back(triangle_of(parent, f));
  if (parent_tris.empty()) return std::nullopt;
  const TriangleHierarchy hierarchy(parent_tris);
  std::vector<Nearest> gaps;
  gaps.reserve(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) gaps.push_back(hierarchy.nearest(pts[i], normals[i], 1e-9 * region_diag));
  double smallest = kInf;
  for (const Nearest& g : gaps) smallest = std::min(smallest, g.distance);
  const double band = smallest + kPatchBandFraction * region_diag;

  // The patch: near the parent and facing it. Across a gap, the gap itself
  // must run along the child's normal too: next to an edge of the parent the
  // nearest triangle may face the point while the surfaces only pass by.
  const double touching = 1e-6 * region_diag;
  const auto facing = [&](std::size_t i) {
    if (std::abs(normals[i].dot(gaps[i].normal)) < kFacingCos) return false;
    if (gaps[i].distance <= touching) return true;
    return std::abs(normals[i].dot(pts[i] - gaps[i].point)) >= kFacingCos * gaps[i].distance;
  };
  std::vector<std::size_t> patch;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (gaps[i].distance <= band && facing(i)) patch.push_back(i);
  if (patch.size() < kMinWallPoints) return std::nullopt;

  Mat3 scatter = Mat3::Zero();
  for (std::size_t i : patch) scatter += normals[i] * normals[i].transpose();
  const Eigen::SelfAdjointEigenSolver<Mat3> directions(scatter);
  if (directions.info() != Eigen::Success) return std::nullopt;

  std::optional<LocalAxis> best;
  for (int candidate = 0; candidate < 3; ++candidate) {
    const Vec3 a0 = directions.eigenvectors().col(candidate);
    std::vector<std::size_t> wall;
    std::size_t other = 0;
    for (std::size_t i : patch) {
      const double c = std::abs(normals[i].dot(a0));
      if (c < kWallCos) wall.push_back(i);
      else if (c <= kFaceCos) ++other;
    }
    const auto share = [&](std::size_t n) { return static_cast<double>(n) / static_cast<double>(patch.size()); };
    if (wall.size() < kMinWallPoints || share(wall.size()) < kMinWallShare || share(other) > kMaxOtherShare)
      continue;
    // The wall normals lie across the axis: their least-spread direction.
    Mat3 wall_scatter = Mat3::Zero();
    Vec3 mean = Vec3::Zero();
    for (std::size_t i : wall) {
      wall_scatter += normals[i] * normals[i].transpose();
      mean += pts[i];
    }
    mean /= static_cast<double>(wall.size());
    const Eigen::SelfAdjointEigenSolver<Mat3> ws(wall_scatter);
    if (ws.info() != Eigen::Success) continue;
    const auto axis = normalize_direction(ws.eigenvectors().col(0));
    if (!axis) continue;
    // Spread of the wall normals around the axis: a ring or a broad arc.
    const double around_lo = ws.eigenvalues()(1), around_hi = ws.eigenvalues()(2);
    if (!(around_hi > 0.0) || around_lo / around_hi < kMinWallSpread) continue;
    // Least-squares circle (x^2 + y^2 + D x + E y + F = 0) across the axis;
    // once more without the worst tenth of the points when that misses, so a
    // stray point at the edge of the patch does not hide a ring.
    const Vec3 u = axis->unitOrthogonal(), v = axis->cross(u);
    struct Circle {
      double cx = 0.0, cy = 0.0, cv = kInf;
      Eigen::VectorXd radii;
    };
    const auto fit = [&](const std::vector<std::size_t>& idx) {
      Circle c;
      const auto m = static_cast<Eigen::Index>(idx.size());
      Eigen::MatrixXd lhs(m, 3);
      Eigen::VectorXd rhs(m);
      for (Eigen::Index r = 0; r < m; ++r) {
        const Vec3 d = pts[idx[static_cast<std::size_t>(r)]] - mean;
        const double x = d.dot(u), y = d.dot(v);
        lhs.row(r) << x, y, 1.0;
        rhs(r) = -(x * x + y * y);
      }
      const Eigen::Vector3d def = lhs.colPivHouseholderQr().solve(rhs);
      c.cx = -def(0) / 2.0;
      c.cy = -def(1) / 2.0;
      if (!std::isfinite(c.cx) || !std::isfinite(c.cy)) return c;
      c.radii.resize(m);
      for (Eigen::Index r = 0; r < m; ++r) {
        const Vec3 d = pts[idx[static_cast<std::size_t>(r)]] - mean;
        c.radii(r) = std::hypot(d.dot(u) - c.cx, d.dot(v) - c.cy);
      }
      const double mean_r = c.radii.mean();
      if (mean_r > 1e-12) c.cv = std::sqrt((c.radii.array() - mean_r).square().mean()) / mean_r;
      if (!std::isfinite(c.cv)) c.cv = kInf;
      return c;
    };
    Circle circle = fit(wall);
    if (circle.cv > kRoundCvTol && circle.radii.size() == static_cast<Eigen::Index>(wall.size())) {
      const double mean_r = circle.radii.mean();
      std::vector<std::size_t> by_residual(wall.size());
      std::iota(by_residual.begin(), by_residual.end(), std::size_t{0});
      std::stable_sort(by_residual.begin(), by_residual.end(), [&](std::size_t x, std::size_t y) {
        return std::abs(circle.radii(static_cast<Eigen::Index>(x)) - mean_r) <
               std::abs(circle.radii(static_cast<Eigen::Index>(y)) - mean_r);
      });
      by_residual.resize(wall.size() - wall.size() / 10);
      std::sort(by_residual.begin(), by_residual.end());
      std::vector<std::size_t> kept;
      for (std::size_t k : by_residual) kept.push_back(wall[k]);
      if (kept.size() >= kMinWallPoints) circle = fit(kept);
    }
    const double cx = circle.cx, cy = circle.cy, cv = circle.cv;
    if (!std::isfinite(cv)) continue;
    if (!best || cv < best->cv) best = LocalAxis{geometry::canonical_sign(*axis), mean + cx * u + cy * v, cv};
  }
  if (!best || !(best->cv <= kRoundCvTol)) return std::nullopt;
  return best;
}

}  // namespace

std::optional<LocalAxis> contact_axis(MeshRef child, MeshRef parent) {
  if (child.empty() || parent.empty()) return std::nullopt;
  return agreed_contact(child, parent, [&](const std::optional<FramedRegion>& region) {
    return contact_axis_in(child, parent, region);
  });
}

JointPrediction revolute_prediction(std::string_view parent_name, std::string_view child_name, const Vec3& axis,
                                    const Vec3& center, const Vec3& interface, double confidence,
                                    std::string_view source) {
  const Vec3 hinge = center + (interface - center).dot(axis) * axis;
  JointPrediction p;
  p.parent = std::string(parent_name);
  p.child = std::string(child_name);
  turn_revolute(p, axis, hinge, std::clamp(confidence, 0.5, 0.95), source, std::nullopt, Actuation::Kept);
  p.limits = std::make_pair(-kRevoluteLimit, kRevoluteLimit);
  return p;
}

void turn_revolute(JointPrediction& j, const Vec3& axis, const Vec3& origin, double confidence,
                   std::string_view source, std::optional<std::string> evidence, Actuation actuation) {
  j.kind = JointKind::REVOLUTE;
  j.axis = to_triple(axis);
  j.origin_xyz = to_triple(origin);
  j.limits.reset();
  j.limits_source.reset();
  j.confidence = confidence;
  j.source = std::string(source);
  if (evidence) j.evidence = std::move(*evidence);
  if (actuation == Actuation::Driven) j.actuated = true;
}

ChildSymmetry measure_child(MeshRef child_mesh, std::optional<double> assembly_diag) {
  const auto props = solid_properties(child_mesh);
  // The whole-part sample with the normal of the face under each point.
  Points full_sample;
  std::vector<Vec3> full_normals;
  try {
    const geometry::SurfaceSample drawn = geometry::sample_surface(child_mesh, kSymmetrySamples);
    full_sample = drawn.points;
    for (std::int64_t f : drawn.face_index)
      full_normals.push_back(triangle_of(child_mesh, static_cast<Eigen::Index>(f)).normal);
  } catch (const geometry::InvalidMeshError&) {
    full_sample = child_mesh.vertices;  // no normals: the normal test fails
  }
  const double full_radius = bounding_radius(child_mesh);
  ChildSymmetry measured;
  // A mesh the tree would refuse fails the measurement here, as it always
  // has, not in whichever test first reads the tree.
  if (!child_mesh.vertices.allFinite()) measured.tree(child_mesh);

  if (props) {
    if (const auto whole = whole_part_axis_of_inertia(props->inertia)) {
      // Turned about a perpendicular axis by one angle, a ball still lands
      // on itself; any part with a determined axis does not.
      const Vec3& com = props->center_mass;
      const auto ball_like = [&] {
        const geometry::KdTree& tree = measured.tree(child_mesh);
        const double base = mean_square_distance(tree, full_sample);
        return excess_at(tree, whole->axis.unitOrthogonal(), com, full_sample, full_radius, base,
                         kSymmetryAnglesDeg[1]) <= kWholeResidualTol;
      };
      // The normals' test first: it reads no tree, and a prism's flat walls
      // fail it before their points are turned. Every test here only reads.
      if (tangential_normal_rms(full_sample, full_normals, whole->axis, com) <= kTangentialTol &&
          symmetry_excess(measured.tree(child_mesh), whole->axis, com, full_sample, full_radius, kWholeResidualTol) <=
              kWholeResidualTol &&
          !ball_like() &&
          !is_shaft_like(child_mesh, whole->axis, assembly_diag)) {
        measured.whole = ChildSymmetry::Whole{whole->axis, props->center_mass, 0.6 + 0.35 * whole->moment_score};
      }
    }
  }
  return measured;
}

const geometry::KdTree& ChildSymmetry::tree(MeshRef child_mesh) const {
  std::call_once(drawn->once, [&] { drawn->tree.emplace(surface_tree(child_mesh)); });
  return *drawn->tree;
}

namespace {

// A mesh's extent along the line through `center` along the axis (from lo
// to hi, measured from `center`) and its largest distance from that line.
struct Span {
  double lo = kInf, hi = -kInf, radius = 0.0;
  double length() const { return hi - lo; }
};
// Absent for no axis or no vertices.
std::optional<Span> span_about(MeshRef mesh, const Vec3& axis_in, const Vec3& center) {
  const auto axis = normalize_direction(axis_in);
  if (!axis || mesh.vertices.rows() == 0) return std::nullopt;
  Span s;
  for (Eigen::Index r = 0; r < mesh.vertices.rows(); ++r) {
    const Vec3 d = mesh.vertices.row(r).transpose() - center;
    const double t = d.dot(*axis);
    s.lo = std::min(s.lo, t);
    s.hi = std::max(s.hi, t);
    s.radius = std::max(s.radius, (d - t * *axis).norm());
  }
  return s;
}

// Whether `part`'s contact patch next to `other` (interface_patch at
// kPatchBandScale) holds walls running along the line through `center`
// (normals across it: |cos| below kWallCos), at least kMinWallPoints of
// them and kMinWallShare of the patch, whose normals do not meet the line
// (tangential rms above kBandTangentialTol): flat cheeks beside it or a pin
// across it, not a bore, collar or cradle round it. Only walls alongside
// `other` count, within its span along the line (`along`, span_about of
// `other`): the sides of a part `other` stands on end on, below its foot,
// hold nothing. A patch of faces across the line, or none, shows no such
// walls.
bool walls_beside_line(MeshRef part, MeshRef other, const Vec3& axis_in, const Vec3& center, const Span& along) {
  const auto axis = normalize_direction(axis_in);
  if (!axis) return false;
  const auto patch = interface_patch(part, other, kPatchBandScale);
  if (!patch || patch->points.rows() == 0) return false;
  // A wall at the foot's own plane is no wall beside the part: a rounding's width in.
  const double inset = 1e-6 * along.length();
  double sum = 0.0;
  std::size_t walls = 0;
  for (Eigen::Index i = 0; i < patch->points.rows(); ++i) {
    const Vec3& n = patch->normals[static_cast<std::size_t>(i)];
    if (!(std::abs(n.dot(*axis)) < kWallCos)) continue;
    const Vec3 d = patch->points.row(i).transpose() - center;
    const double t = d.dot(*axis);
    if (!(t > along.lo + inset && t < along.hi - inset)) continue;
    const Vec3 radial = d - d.dot(*axis) * *axis;
    const Vec3 across = n - n.dot(*axis) * *axis;
    if (!(radial.norm() > 1e-12) || !(across.norm() > 1e-12)) continue;
    const double s = axis->cross(radial).dot(across) / (radial.norm() * across.norm());
    sum += s * s;
    ++walls;
  }
  const auto points = static_cast<double>(patch->points.rows());
  if (walls < kMinWallPoints || static_cast<double>(walls) < kMinWallShare * points) return false;
  return std::sqrt(sum / static_cast<double>(walls)) > kBandTangentialTol;
}

}  // namespace

bool disc_like(MeshRef mesh, const Vec3& axis, const Vec3& center) {
  const auto span = span_about(mesh, axis, center);
  return span && span->length() <= kDiscMaxWidthRatio * span->radius;
}

namespace {

// The extent of a mesh's vertices along a unit direction: (lowest, highest).
std::pair<double, double> extent_along(MeshRef mesh, const Vec3& direction) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
    const double t = direction.dot(mesh.vertices.row(i).transpose());
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  return {lo, hi};
}

}  // namespace

std::optional<JointPrediction> linear_guide_prediction(std::string_view parent_name, std::string_view child_name,
                                                       MeshRef child_mesh, MeshRef parent_mesh,
                                                       const Triple& interface_xyz) {
  if (parent_mesh.num_vertices() < 4 || child_mesh.num_vertices() < 1) return std::nullopt;
  const Eigen::Matrix<double, Eigen::Dynamic, 3> points = parent_mesh.vertices;
  const Eigen::RowVector3d mean = points.colwise().mean();
  const Eigen::Matrix<double, Eigen::Dynamic, 3> centred = points.rowwise() - mean;
  const Eigen::SelfAdjointEigenSolver<Mat3> solver(centred.transpose() * centred);
  if (solver.info() != Eigen::Success) return std::nullopt;
  // Eigenvalues ascend: the last vector is the parent's long direction.
  Vec3 axis = solver.eigenvectors().col(2).normalized();
  const auto [lo, hi] = extent_along(parent_mesh, axis);
  const auto [lo1, hi1] = extent_along(parent_mesh, solver.eigenvectors().col(1).normalized());
  const double length = hi - lo, breadth = hi1 - lo1;
  if (!(length > 0.0) || length < kGuideElongation * breadth) return std::nullopt;
  const auto [c_lo, c_hi] = extent_along(child_mesh, axis);
  if (!(c_hi - c_lo < length)) return std::nullopt;  // longer than its guide: not riding on it
  // One sign for one direction: the largest component positive.
  Eigen::Index largest = 0;
  axis.cwiseAbs().maxCoeff(&largest);
  const double sign = axis(largest) < 0.0 ? -1.0 : 1.0;
  axis *= sign;
  // The travel that keeps the child within the guide's length, from where it is.
  double back = std::min(0.0, lo - c_lo), ahead = std::max(0.0, hi - c_hi);
  if (sign < 0.0) std::tie(back, ahead) = std::pair{-ahead, -back};
  JointPrediction p;
  p.parent = std::string(parent_name);
  p.child = std::string(child_name);
  p.kind = JointKind::PRISMATIC;
  p.axis = to_triple(axis);
  p.origin_xyz = interface_xyz;
  p.limits = std::make_pair(back, ahead);
  p.confidence = kGuideConfidence;
  p.source = std::string(kSourceLinearGuide);
  return p;
}

namespace {

// The sphere through the corners, least squares: |p|^2 = 2 c.p + k.
std::optional<std::pair<Vec3, double>> fitted_sphere(const Points& pts) {
  Eigen::MatrixXd a(pts.rows(), 4);
  Eigen::VectorXd b(pts.rows());
  const Vec3 mean = pts.colwise().mean().transpose();
  for (Eigen::Index i = 0; i < pts.rows(); ++i) {
    const Vec3 p = pts.row(i).transpose() - mean;
    a.row(i) << 2.0 * p.x(), 2.0 * p.y(), 2.0 * p.z(), 1.0;
    b(i) = p.squaredNorm();
  }
  const Eigen::Vector4d x = a.colPivHouseholderQr().solve(b);
  if (!x.allFinite()) return std::nullopt;
  const Vec3 c = x.head<3>();
  const double r2 = x(3) + c.squaredNorm();
  if (!(r2 > 0.0)) return std::nullopt;
  return std::make_pair(Vec3(c + mean), std::sqrt(r2));
}

}  // namespace

bool whole_ball(MeshRef mesh) {
  if (mesh.vertices.rows() < static_cast<Eigen::Index>(kBallMinCorners)) return false;
  const Points pts = shape_vertices(mesh.vertices, mesh.faces);
  if (pts.rows() < static_cast<Eigen::Index>(kBallMinCorners)) return false;
  const auto sphere = fitted_sphere(pts);
  if (!sphere) return false;
  const auto& [centre, radius] = *sphere;
  std::vector<double> r(static_cast<std::size_t>(pts.rows()));
  for (Eigen::Index i = 0; i < pts.rows(); ++i) r[static_cast<std::size_t>(i)] = (pts.row(i).transpose() - centre).norm();
  std::vector<double> sorted = r;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (!(median > 0.0) || std::abs(median - radius) > kBallSpread * median) return false;
  for (const double v : r)
    if (std::abs(v - median) > kBallSpread * median) return false;
  // Every facet close on the sphere too: a drum's corners lie on a sphere
  // as well, but its faces cut deep inside it.
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    if (!((b - a).cross(c - a).norm() > 0.0)) continue;
    if (std::abs(((a + b + c) / 3.0 - centre).norm() - median) > kBallFaceSpread * median) return false;
  }
  // All round: corners near each end of three square directions.
  const double cover = std::cos(kBallCoverDeg * kPi / 180.0);
  for (int k = 0; k < 3; ++k)
    for (const double sign : {-1.0, 1.0}) {
      bool seen = false;
      for (Eigen::Index i = 0; i < pts.rows() && !seen; ++i)
        seen = sign * (pts(i, k) - centre(k)) >= cover * r[static_cast<std::size_t>(i)];
      if (!seen) return false;
    }
  return true;
}

namespace {

// Why the geometry left an interface fixed: each test it tried, in the
// order classify_joint tries them, and what it found.
std::string fixed_default_evidence(const std::optional<LocalAxis>& local, bool with_parent) {
  std::string why = "kept fixed: no evidence of motion here: neither part is round as a whole";
  if (!local) {
    why += ", the contact shows no round section";
  } else {
    char fit[96];
    std::snprintf(fit, sizeof fit, ", the contact is not round (circle fit spread %.3f, round below %.3f)", local->cv,
                  kLocalCvTol);
    why += fit;
  }
  if (with_parent) why += ", no channel, rail or guide holds the part, and the two parts next to their interface turn onto themselves about no common axis (no round rim, flange or housing on both sides)";
  why += "; check whether a joint belongs here";
  // Held for every pair measured until the joints are chosen: no room left
  // over from growing it (appending doubles a string's block).
  why.shrink_to_fit();
  return why;
}

}  // namespace

namespace {

// The round flange of the parent coaxial with a round end part, next to it
// (coaxial_flange_rim within the interface band's width of the smaller
// part's box diagonal): two round faces meet face to face.
std::optional<FlangeRim> flange_under(MeshRef child, MeshRef parent, const ChildSymmetry& measured) {
  if (child.vertices.rows() == 0 || parent.vertices.rows() == 0) return std::nullopt;
  const double reach = kBandFraction * std::min(geometry::box_diagonal(child.vertices), geometry::box_diagonal(parent.vertices));
  return coaxial_flange_rim(child, parent, measured.tree(child), measured.whole->axis, measured.whole->center, reach);
}

}  // namespace

namespace {

// What the contact shows, for a part not taken to turn about its own axis:
// the tests of classify_joint after the whole-part one, in order.
JointPrediction classify_by_contact(std::string_view parent_name, std::string_view child_name, MeshRef child_mesh,
                                    const Vec3& interface, std::optional<MeshRef> parent_mesh,
                                    const std::optional<LocalAxis>& local, bool child_carries, bool* carries_read);

}  // namespace

JointPrediction classify_joint(std::string_view parent_name, std::string_view child_name, MeshRef child_mesh,
                               const Triple& interface_xyz, std::optional<double> assembly_diag,
                               std::optional<MeshRef> parent_mesh, const ChildSymmetry* measured,
                               bool child_carries, bool* carries_read) {
  const auto read_carries = [&] {
    if (carries_read != nullptr) *carries_read = true;
  };
  try {
    if (names::name_is_linear(child_name)) {
      if (parent_mesh)
        if (auto guide = linear_guide_prediction(parent_name, child_name, child_mesh, *parent_mesh, interface_xyz))
          return *guide;
      JointPrediction p = fixed_prediction(parent_name, child_name, interface_xyz, kSourceFixedLinearBody);
      p.evidence = "kept fixed: the part's name says it slides, but the part it meets is no guide longer than it";
      return p;
    }
  } catch (const std::exception&) {
    // A failing name test leaves the decision to the geometry.
  }

  if (measured != nullptr && measured->ball ? *measured->ball : whole_ball(child_mesh)) {
    JointPrediction p = fixed_prediction(parent_name, child_name, interface_xyz, kSourceFixedDefault);
    p.evidence =
        "kept fixed: the part is a ball, round about every line through its centre, so neither its own surface nor "
        "its contact shows which way it turns; check whether a joint belongs here";
    return p;
  }
  const Vec3 interface(interface_xyz[0], interface_xyz[1], interface_xyz[2]);
  std::optional<ChildSymmetry> own;
  if (measured == nullptr) measured = &own.emplace(measure_child(child_mesh, assembly_diag));
  const auto local = parent_mesh ? contact_axis(child_mesh, *parent_mesh)
                                 : local_axis(child_mesh, interface, measured->tree(child_mesh));
  const bool local_round = local && local->cv <= kLocalCvTol;
  if (measured->whole) {
    // With no round contact, a round part is held by nothing but its own
    // symmetry when the part it sits on has no rim there (a boss glued on a
    // plate) or when it is no disc (a cap or ball on the end of a rod): it
    // is left fixed for review. A disc (wheel, pulley, turntable) turns.
    if (parent_mesh && !local_round) read_carries();
    if (parent_mesh && !local_round && !child_carries) {
      const auto walls = band_walls(child_mesh, *parent_mesh, measured->whole->axis);
      if ((walls && walls->parent < kMinRimShare) || !disc_like(child_mesh, measured->whole->axis, measured->whole->center)) {
        // An end part seated face to face on a round flange of its parent turns.
        if (const auto rim = flange_under(child_mesh, *parent_mesh, *measured)) {
          JointPrediction p = revolute_prediction(parent_name, child_name, measured->whole->axis,
                                                  measured->whole->center, interface, kFlangeRimConfidence,
                                                  kSourceFlangeRim);
          char why[200];
          std::snprintf(why, sizeof why,
                        "turns about the part's own axis: it sits face to face on a round flange of the part before "
                        "it (an edge circle of radius %.1f mm round that axis)",
                        rim->radius * 1000.0);
          p.evidence = why;
          return p;
        }
        JointPrediction p = fixed_prediction(parent_name, child_name, interface_xyz, kSourceFixedSymmetryOnly);
        p.evidence =
            "kept fixed: the part is round about its own axis, but nothing else shows it turning there: the contact "
            "is not round and " +
            std::string(walls && walls->parent < kMinRimShare ? "the part it sits on has no rim about that axis"
                                                               : "the part is no disc");
        return p;
      }
    }
    // A part longer than it is wide is round about its own length however it
    // is hinged (a limb's tube, a rod, a pin). Its length is the joint's line
    // only where the meeting is round about it too (a bore or collar round
    // it, a flange or face across it). Where the contact is round about a
    // line across the length (a pin through the part's end), or where the
    // part before it holds it between walls that do not turn about its
    // length (a fork's cheeks or a yoke beside its end), the joint is read
    // from the contact, and never along the length.
    const Vec3& length = measured->whole->axis;
    const Vec3& middle = measured->whole->center;
    const auto span = span_about(child_mesh, length, middle);
    if (parent_mesh && span && span->length() > kLongSpanRatio * span->radius) {
      static const double along = std::cos(kAlongLengthDeg * kPi / 180.0);
      const bool round_across = local_round && std::abs(local->axis.dot(length)) < along;
      if (round_across || (!local_round && walls_beside_line(*parent_mesh, child_mesh, length, middle, *span))) {
        JointPrediction p =
            classify_by_contact(parent_name, child_name, child_mesh, interface, parent_mesh, local, child_carries,
                                carries_read);
        const bool on_length = p.axis && std::abs(vec_of(*p.axis).normalized().dot(length)) >= along;
        if (p.kind != JointKind::FIXED && !on_length) return p;
        p = fixed_prediction(parent_name, child_name, interface_xyz, kSourceFixedSymmetryOnly);
        p.evidence = "kept fixed: the part is round about its own length, but it is longer than it is wide and " +
                     std::string(round_across ? "its contact is round about a line across that length"
                                              : "the part before it holds it between walls that do not turn about "
                                                "that length") +
                     "; check whether a joint belongs here";
        return p;
      }
    }
    return revolute_prediction(parent_name, child_name, measured->whole->axis, measured->whole->center, interface,
                               measured->whole->confidence, kSourceWholeSymmetry);
  }

  return classify_by_contact(parent_name, child_name, child_mesh, interface, parent_mesh, local, child_carries,
                             carries_read);
}

namespace {

JointPrediction classify_by_contact(std::string_view parent_name, std::string_view child_name, MeshRef child_mesh,
                                    const Vec3& interface, std::optional<MeshRef> parent_mesh,
                                    const std::optional<LocalAxis>& local, bool child_carries, bool* carries_read) {
  const bool local_round = local && local->cv <= kLocalCvTol;
  // Only a round contact asks whether the part is a rod in a socket.
  if (parent_mesh && local_round && carries_read != nullptr) *carries_read = true;
  // A part that carries nothing and runs on as a rod along the line its
  // contact is round about is seated by its end in a socket of the part
  // before it (a foot on a shin, a tube pushed into a clamp): the round
  // contact is the rod's own section, no bearing.
  const bool rod_in_socket = parent_mesh && !child_carries && local_round && rod_along(child_mesh, local->axis);
  if (local_round && !rod_in_socket) {
    return revolute_prediction(parent_name, child_name, local->axis, local->center, interface,
                               0.55 + 0.35 * (1.0 - local->cv / kLocalCvTol), kSourceLocalCircularity);
  }

  if (parent_mesh) {
    const auto telescope = telescoping_slide(child_mesh, *parent_mesh);
    if (const auto slide = telescope ? telescope : channel_axis(child_mesh, *parent_mesh)) {
      JointPrediction p;
      p.parent = std::string(parent_name);
      p.child = std::string(child_name);
      p.kind = JointKind::PRISMATIC;
      p.axis = to_triple(slide->axis);
      p.origin_xyz = to_triple(slide->center);
      p.limits = slide->travel;
      p.confidence = telescope ? kTelescopeConfidence : kChannelConfidence;
      p.source = std::string(telescope ? kSourceTelescopingSlide : kSourceChannelSlide);
      return p;
    }
    // The housing test reads the bands the plain test made.
    const BandsHold hold;
    const auto band = interface_axis(child_mesh, *parent_mesh);
    if (band && std::min(band->wall_share, band->other_wall_share) >= kMinRimShare) {
      const double contrast = std::clamp(1.0 - band->score / band->wrong, 0.0, 1.0);
      return revolute_prediction(parent_name, child_name, band->axis, band->center, interface,
                                 0.55 + 0.25 * contrast, kSourceInterfaceSymmetry);
    }
    if (const auto housing = interface_axis(child_mesh, *parent_mesh, BandEvidence::Housing)) {
      const double contrast = std::clamp(1.0 - housing->score / housing->wrong, 0.0, 1.0);
      return revolute_prediction(parent_name, child_name, housing->axis, housing->center, interface,
                                 0.5 + 0.2 * contrast, kSourceHousingSymmetry);
    }
  }

  // Last, where no band or contact showed an axis: a wheel whose tread
  // defeats the whole-part symmetry test, then a part sunk in its parent.
  if (const auto disc = treaded_disc(child_mesh)) {
    JointPrediction p = revolute_prediction(parent_name, child_name, disc->axis, disc->center, interface,
                                            kTreadedRimConfidence, kSourceTreadedRim);
    char why[200];
    std::snprintf(why, sizeof why,
                  "turns about the part's own axis: a disc by its mass whose outline is a circle of radius %.1f mm "
                  "(within %.1f %%) though its surface is not round (a tread or teeth)",
                  disc->radius * 1000.0, disc->spread * 100.0);
    p.evidence = why;
    return p;
  }
  if (parent_mesh) {
    if (const auto nested = nested_axis(child_mesh, *parent_mesh)) {
      const double contrast =
          nested->wrong > 0.0 ? std::clamp(1.0 - nested->excess / nested->wrong, 0.0, 1.0) : 0.0;
      JointPrediction p = revolute_prediction(parent_name, child_name, nested->axis, nested->center, interface,
                                              kNestedBaseConfidence + 0.1 * contrast, kSourceNestedSymmetry);
      char why[200];
      std::snprintf(why, sizeof why,
                    "turns about the line its end sunk inside the part before it is round about (%.0f %% of its "
                    "surface inside)",
                    nested->inside_share * 100.0);
      p.evidence = why;
      return p;
    }
  }
  JointPrediction p = fixed_prediction(parent_name, child_name, to_triple(interface), kSourceFixedDefault);
  p.evidence = fixed_default_evidence(local, parent_mesh.has_value());
  return p;
}

}  // namespace

}  // namespace kinemora::joints
