#include "kinemora/joints/closed_clearance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/determinism.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/target_grid.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

using geometry::Vec3;

namespace {

// Each vertex's weld group, one group per position (positions equal as
// numbers, so 0 and -0 are one), and the number of groups. A group's
// number says nothing but which vertices share it. Told by sorting the rows,
// which costs far less than a tree of positions; where a coordinate is NaN,
// which no order sorts, by the tree, whose grouping of such rows is its own.
std::size_t weld_groups(const geometry::Vertices& vertices, std::vector<std::size_t>& group) {
  using Key = std::array<double, 3>;
  const auto rows = static_cast<std::size_t>(vertices.rows());
  group.assign(rows, 0);
  const auto key = [&](std::size_t i) {
    const auto r = static_cast<Eigen::Index>(i);
    return Key{vertices(r, 0), vertices(r, 1), vertices(r, 2)};
  };
  if (vertices.hasNaN()) {
    std::map<Key, std::size_t> weld;
    for (std::size_t i = 0; i < rows; ++i) group[i] = weld.emplace(key(i), weld.size()).first->second;
    return weld.size();
  }
  std::vector<std::pair<Key, std::size_t>> sorted(rows);
  for (std::size_t i = 0; i < rows; ++i) sorted[i] = {key(i), i};
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t groups = 0;
  for (std::size_t k = 0; k < rows; ++k) {
    if (k > 0 && sorted[k - 1].first < sorted[k].first) ++groups;
    group[sorted[k].second] = groups;
  }
  return rows > 0 ? groups + 1 : 0;
}

}  // namespace

geometry::TriMesh grown_by(geometry::MeshRef mesh, double depth) {
  geometry::TriMesh out = mesh.copy();
  if (depth == 0.0 || !std::isfinite(depth) || mesh.empty()) return out;
  const double sign = geometry::signed_volume(mesh) < 0.0 ? -1.0 : 1.0;
  std::vector<std::size_t> group;
  const std::size_t groups = weld_groups(mesh.vertices, group);
  std::vector<Eigen::Matrix3d> normal_sum(groups, Eigen::Matrix3d::Zero());
  std::vector<Vec3> target_sum(groups, Vec3::Zero());
  std::vector<char> on_face(groups, 0);
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 doubled = sign * (b - a).cross(c - a);  // twice the area along the outward normal
    const double area2 = doubled.norm();
    if (!(area2 > 0.0)) continue;
    const Vec3 n = doubled / area2;
    for (int k = 0; k < 3; ++k) {
      const std::size_t g = group[static_cast<std::size_t>(mesh.faces(f, k))];
      normal_sum[g] += area2 * n * n.transpose();
      target_sum[g] += area2 * depth * n;
      on_face[g] = 1;
    }
  }
  std::vector<Vec3> move(groups, Vec3::Zero());
  for (std::size_t g = 0; g < groups; ++g) {
    if (!on_face[g]) continue;
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(normal_sum[g]);
    if (solver.info() != Eigen::Success) continue;
    const double strongest = solver.eigenvalues().maxCoeff();
    if (!(strongest > 0.0)) continue;
    Vec3 x = Vec3::Zero();
    for (int k = 0; k < 3; ++k) {
      const double w = solver.eigenvalues()[k];
      if (w < kGrowEvidenceShare * strongest) continue;
      const Vec3 e = solver.eigenvectors().col(k);
      x += e * (e.dot(target_sum[g]) / w);
    }
    const double limit = kGrowMaxMove * std::abs(depth);
    if (x.norm() > limit) x *= limit / x.norm();
    move[g] = x;
  }
  for (Eigen::Index i = 0; i < out.vertices.rows(); ++i)
    out.vertices.row(i) += move[group[static_cast<std::size_t>(i)]].transpose();
  return out;
}

bool closable_clearance(double gap, double smaller) {
  return std::isfinite(gap) && smaller > 0.0 && gap > kClearanceMinShare * smaller && gap <= kClearanceMaxShare * smaller;
}

bool exported_with_clearance(std::size_t apart, std::size_t contacts) {
  return contacts > 0 && static_cast<double>(apart) >= kExportedApartShare * static_cast<double>(contacts);
}

double assembly_clearance(const std::vector<ContactGap>& contacts) {
  std::size_t finite = 0;
  std::vector<double> own, close_by;  // the contacts' own clearances; the gaps standing no part off
  for (const ContactGap& c : contacts) {
    if (!std::isfinite(c.gap)) continue;
    ++finite;
    if (closable_clearance(c.gap, c.smaller)) own.push_back(c.gap);
    if (c.gap > kTouchingGap && c.smaller > 0.0 && c.gap <= kClearanceMaxShare * c.smaller) close_by.push_back(c.gap);
  }
  if (exported_with_clearance(own.size(), finite)) {
    std::sort(own.begin(), own.end());
    return own[own.size() / 2];
  }
  if (close_by.empty()) return 0.0;
  std::sort(close_by.begin(), close_by.end());
  const double middle = close_by[close_by.size() / 2];
  const auto sharing = static_cast<std::size_t>(std::count_if(
      close_by.begin(), close_by.end(), [&](double g) { return std::abs(g - middle) <= kSharedClearanceBand * middle; }));
  return exported_with_clearance(sharing, finite) ? middle : 0.0;
}

bool closable_facing_clearance(double clearance, double smaller) {
  return std::isfinite(clearance) && smaller > 0.0 && clearance > kTouchingGap &&
         clearance <= kClearanceMaxShare * smaller;
}

double centring_about(geometry::MeshRef mesh, const Vec3& point, const Vec3& axis) {
  if (mesh.vertices.rows() == 0 || !(axis.norm() > 0.0)) return 0.0;
  const Vec3 a = axis.normalized();
  const Vec3 u = a.unitOrthogonal(), w = a.cross(u);
  // Directions round the line, the second half opposite the first.
  std::array<Vec3, 2 * kCentringDirections> across;
  for (std::size_t d = 0; d < across.size(); ++d) {
    const double t = static_cast<double>(d) * std::numbers::pi / static_cast<double>(kCentringDirections);
    across[d] = std::cos(t) * u + std::sin(t) * w;
  }
  std::array<double, 2 * kCentringDirections> reach;
  reach.fill(-std::numeric_limits<double>::infinity());
  for (Eigen::Index q = 0; q < mesh.vertices.rows(); ++q) {
    const Vec3 r = mesh.vertices.row(q).transpose() - point;
    for (std::size_t d = 0; d < across.size(); ++d) reach[d] = std::max(reach[d], r.dot(across[d]));
  }
  double least = 1.0;
  for (std::size_t d = 0; d < kCentringDirections; ++d) {
    const double one = reach[d], other = reach[d + kCentringDirections];
    const double wide = std::max(one, other);
    if (!(wide > 0.0)) return 0.0;
    least = std::min(least, std::max(0.0, std::min(one, other)) / wide);
  }
  return least;
}

bool may_centre_both(geometry::MeshRef a, geometry::MeshRef b, const Vec3& way, double within_deg) {
  if (a.vertices.rows() == 0 || b.vertices.rows() == 0 || !(way.norm() > 0.0) || !way.allFinite()) return true;
  const Vec3 w = way.normalized();
  const Vec3 u = w.unitOrthogonal(), v = w.cross(u);
  const Vec3 lo = a.vertices.colwise().minCoeff().transpose().cwiseMin(b.vertices.colwise().minCoeff().transpose());
  const Vec3 hi = a.vertices.colwise().maxCoeff().transpose().cwiseMax(b.vertices.colwise().maxCoeff().transpose());
  const Vec3 o = 0.5 * (lo + hi);
  // Each part's vertices in the frame of the way (across: x, y; along: z),
  // about the pair's middle; how far from the way's line and along it they
  // reach bounds how fast a direction's extent turns with it.
  struct Frame {
    Eigen::VectorXd x, y, z;
  };
  double radial = 0.0, along = 0.0, size = 0.0;
  const auto frame_of = [&](geometry::MeshRef m) {
    Frame f;
    const Eigen::Index n = m.vertices.rows();
    f.x.resize(n), f.y.resize(n), f.z.resize(n);
    for (Eigen::Index q = 0; q < n; ++q) {
      const Vec3 r = m.vertices.row(q).transpose() - o;
      f.x(q) = r.dot(u), f.y(q) = r.dot(v), f.z(q) = r.dot(w);
      radial = std::max(radial, std::hypot(f.x(q), f.y(q)));
      along = std::max(along, std::abs(f.z(q)));
      size = std::max(size, m.vertices.row(q).cwiseAbs().maxCoeff());
    }
    return f;
  };
  const std::array<Frame, 2> frames{frame_of(a), frame_of(b)};
  if (!std::isfinite(radial) || !std::isfinite(along)) return true;
  // Past the cone a little, so that no rounding of the caller's angle test
  // lets a line through that the grid did not cover.
  const double tilt_max = (within_deg + 0.1) * std::numbers::pi / 180.0;
  const double az_step = std::numbers::pi / static_cast<double>(kCentringAzimuths);
  const double tilt_step = 2.0 * tilt_max / static_cast<double>(kCentringTilts);
  // The most a vertex's extent along a direction moves between a cell's
  // centre and any direction in it; a middle moves no more (a weighted mean
  // of the two extents), the gap between two middles twice that. Rounding is
  // bounded far above by a billionth of the coordinates' size.
  const double drift = radial * 0.5 * az_step + (std::sin(tilt_max) * radial + along) * 0.5 * tilt_step;
  const double margin = 2.0 * drift + 1e-9 * (1.0 + size + radial + along);
  const double share = kSeamCentring / (1.0 + kSeamCentring);  // least reach each way, of the width
  std::array<char, kCentringAzimuths> apart{};
  Eigen::VectorXd across;
  for (std::size_t i = 0; i < kCentringAzimuths; ++i) {
    const double az = (static_cast<double>(i) + 0.5) * az_step;
    bool every_tilt = true;
    for (std::size_t j = 0; j < kCentringTilts && every_tilt; ++j) {
      const double tilt = -tilt_max + (static_cast<double>(j) + 0.5) * tilt_step;
      const double cx = std::cos(tilt) * std::cos(az), cy = std::cos(tilt) * std::sin(az), cz = std::sin(tilt);
      double low = -std::numeric_limits<double>::infinity(), high = std::numeric_limits<double>::infinity();
      for (const Frame& f : frames) {
        across = cx * f.x + cy * f.y + cz * f.z;
        const double least = across.minCoeff(), most = across.maxCoeff();
        const double width = most - least;
        low = std::max(low, least + share * width);
        high = std::min(high, most - share * width);
      }
      every_tilt = low - high > margin;
    }
    apart[i] = every_tilt ? 1 : 0;
  }
  // The longest run of cells apart, round the half turn (a direction and its
  // opposite read alike).
  const double needed = (std::numbers::pi / static_cast<double>(kCentringDirections)) / std::cos(tilt_max);
  std::size_t run = 0;
  for (std::size_t k = 0; k < 2 * kCentringAzimuths; ++k) {
    run = apart[k % kCentringAzimuths] ? run + 1 : 0;
    if (static_cast<double>(std::min(run, kCentringAzimuths)) * az_step >= needed) return false;
  }
  return true;
}

namespace {

// The faces of a mesh that reach the box [lo, hi] (their own boxes meet
// it), each with its outward unit normal (a mesh wound inside out is turned
// back); a face of no area is marked, and holds no sample.
struct ReachingFaces {
  std::vector<Eigen::Index> faces;
  std::vector<Vec3> unit;
  std::vector<char> has_area;
};

ReachingFaces reaching_faces(geometry::MeshRef mesh, const Vec3& lo, const Vec3& hi) {
  ReachingFaces out;
  const double sign = geometry::signed_volume(mesh) < 0.0 ? -1.0 : 1.0;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    Vec3 flo = mesh.vertices.row(mesh.faces(f, 0)).transpose(), fhi = flo;
    for (int k = 1; k < 3; ++k) {
      const Vec3 v = mesh.vertices.row(mesh.faces(f, k)).transpose();
      flo = flo.cwiseMin(v);
      fhi = fhi.cwiseMax(v);
    }
    if ((flo.array() <= hi.array()).all() && (fhi.array() >= lo.array()).all()) out.faces.push_back(f);
  }
  // Each reaching face's outward unit normal, made once per face rather
  // than once per point drawn on it (the same numbers either way).
  out.unit.assign(out.faces.size(), Vec3::Zero());
  out.has_area.assign(out.faces.size(), 0);
  for (std::size_t i = 0; i < out.faces.size(); ++i) {
    const Eigen::Index f = out.faces[i];
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 n = sign * (b - a).cross(c - a);
    if (n.norm() > 0.0) out.unit[i] = n.normalized(), out.has_area[i] = 1;
  }
  return out;
}

// A sample of a mesh's faces that reach the box [lo, hi] (`reaching`), with
// each point's outward face normal.
struct FacingSample {
  geometry::Points points;
  std::vector<Vec3> normals;
};

FacingSample facing_sample(geometry::MeshRef mesh, const ReachingFaces& reaching, const Vec3& lo, const Vec3& hi,
                           std::int64_t seed) {
  FacingSample out;
  if (reaching.faces.empty()) return out;
  geometry::Faces sub(static_cast<Eigen::Index>(reaching.faces.size()), 3);
  for (std::size_t i = 0; i < reaching.faces.size(); ++i)
    sub.row(static_cast<Eigen::Index>(i)) = mesh.faces.row(reaching.faces[i]);
  const std::vector<Vec3>& unit = reaching.unit;
  const std::vector<char>& has_area = reaching.has_area;
  std::vector<Vec3> points;
  points.reserve(kFacingSamples);
  out.normals.reserve(kFacingSamples);
  try {
    geometry::visit_surface_sample(geometry::MeshRef(mesh.vertices, sub), kFacingSamples, seed,
                                   [&](const Vec3& p, std::int64_t face) {
                                     if (!((p.array() >= lo.array()).all() && (p.array() <= hi.array()).all()))
                                       return true;
                                     const auto k = static_cast<std::size_t>(face);
                                     if (!has_area[k]) return true;
                                     points.push_back(p);
                                     out.normals.push_back(unit[k]);
                                     return true;
                                   });
  } catch (const geometry::InvalidMeshError&) {
    return {};
  }
  out.points.resize(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) out.points.row(static_cast<Eigen::Index>(i)) = points[i].transpose();
  return out;
}

// Whether a sample point of one of a's faces (`fa`) may find its nearest
// sample of b, on one of b's faces (`fb`) turned against its own
// (kFacingAgainstCos), at `floor` or more across along its own normal: what
// the samples may give, told from the faces alone before any is drawn. A
// point p on a's face of normal n and its nearest q on b's face lie across
// (q - p).n, no more than the farthest of b's face corners along n less the
// nearest of a's face corners along n, both points lying within their
// triangles; `magnitude` (the largest |coordinate| of both meshes) bounds
// the rounding of points, normals and products far below a billionth of
// it, which the test allows for. Faces of one normal are read together, as
// one face reaching from the nearest of their corners. Where the faces would
// take more than kFacingFloorReads face pairs to read, true: unknown.
constexpr std::size_t kFacingFloorReads = std::size_t{1} << 16;

bool may_face_across(geometry::MeshRef a, const ReachingFaces& fa, geometry::MeshRef b, const ReachingFaces& fb,
                     double floor, double magnitude) {
  // a's faces with area by normal (its bits), each with its nearest corner
  // along it.
  struct Side {
    std::array<std::uint64_t, 3> bits;
    Vec3 normal;
    double nearest;
  };
  std::vector<Side> sides;
  sides.reserve(fa.faces.size());
  for (std::size_t i = 0; i < fa.faces.size(); ++i) {
    if (!fa.has_area[i]) continue;
    const Vec3& n = fa.unit[i];
    Side side{{}, n, std::numeric_limits<double>::infinity()};
    for (int k = 0; k < 3; ++k) {
      std::memcpy(&side.bits[static_cast<std::size_t>(k)], &n(k), sizeof(double));
      side.nearest = std::min(side.nearest, a.vertices.row(a.faces(fa.faces[i], k)).dot(n.transpose()));
    }
    sides.push_back(side);
  }
  std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
    return x.bits != y.bits ? x.bits < y.bits : x.nearest < y.nearest;
  });
  // The first of each normal's run holds its nearest corner.
  sides.erase(std::unique(sides.begin(), sides.end(), [](const Side& x, const Side& y) { return x.bits == y.bits; }),
              sides.end());
  if (sides.size() > kFacingFloorReads / std::max<std::size_t>(fb.faces.size(), 1)) return true;
  const double margin = 1e-9 * magnitude;
  // Normals compared a touch more widely than the samples are, so that the
  // faces read here hold every face the samples take as turned against.
  const double against = -kFacingAgainstCos + 1e-9;
  for (const Side& side : sides) {
    double farthest = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < fb.faces.size(); ++j) {
      if (!fb.has_area[j] || !(side.normal.dot(fb.unit[j]) <= against)) continue;
      for (int k = 0; k < 3; ++k)
        farthest = std::max(farthest, b.vertices.row(b.faces(fb.faces[j], k)).dot(side.normal.transpose()));
    }
    if (farthest == -std::numeric_limits<double>::infinity()) continue;  // nothing turned against it
    if (!(farthest - side.nearest + margin < floor)) return true;
  }
  return false;
}

// The nearest of a sample's points to each query point within a bound: what
// a k-d tree over them gives (KdTree::nearest: the same squared distances,
// summed as the tree sums them, the point strictly within the bound), read
// through a grid of them (TargetGrid), which is made in a fraction of a
// tree's time. A query the grid would read too many cells for is asked of a
// tree over the same points after all, built the first time one is. Equally
// near points resolve to one of them, as the tree's do. Holds its own copy
// of the points. One thread's.
class NearestIn {
 public:
  explicit NearestIn(geometry::Points points) : points_(std::move(points)), grid_(points_) {}
  geometry::NearestResult nearest(const geometry::Points& queries, double upper_bound) const {
    const auto n = static_cast<std::size_t>(queries.rows());
    geometry::NearestResult out{std::vector<double>(n, std::numeric_limits<double>::infinity()),
                                std::vector<std::int64_t>(n, -1)};
    if (!(upper_bound > 0.0)) return out;
    const double bound_sq = upper_bound * upper_bound;
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 q = queries.row(static_cast<Eigen::Index>(i)).transpose();
      if (!q.allFinite()) continue;
      if (std::isfinite(bound_sq) && grid_.box_distance_sq(q) >= bound_sq) continue;
      std::uint32_t slot = TargetGrid::kUnknown;
      double sq = grid_.seeded_nearest_sq(q, &slot);
      if (sq == TargetGrid::kNoPoint && std::isfinite(bound_sq)) sq = grid_.bounded_nearest_sq(q, bound_sq, &slot);
      if (sq == TargetGrid::kNoPoint) {
        tree_answer(q, upper_bound, out, i);
        continue;
      }
      if (slot == TargetGrid::kUnknown || !(sq < bound_sq)) continue;
      out.distance[i] = std::sqrt(sq);
      out.index[i] = static_cast<std::int64_t>(grid_.row_of(slot));
    }
    return out;
  }
  Vec3 point(std::int64_t i) const { return points_.row(static_cast<Eigen::Index>(i)).transpose(); }

 private:
  void tree_answer(const Vec3& q, double upper_bound, geometry::NearestResult& out, std::size_t i) const {
    if (!tree_) tree_.emplace(points_);
    geometry::Points one(1, 3);
    one.row(0) = q.transpose();
    const geometry::NearestResult hit = tree_->nearest(one, upper_bound);
    out.distance[i] = hit.distance[0];
    out.index[i] = hit.index[0];
  }
  geometry::Points points_;
  TargetGrid grid_;
  mutable std::optional<geometry::KdTree> tree_;
};

// Each of a's faces sampled where the two parts' boxes (ba, bb), grown by `reach`,
// overlap, whose nearest sample of b (within reach) faces it: the distance
// across along a's normal, and that normal. The samples, the tree of b's and
// each of a's samples' nearest in it stay with the pairs for callers that
// read them again. None where the boxes
// do not meet or too few of a's faces lie there; and, for a caller that
// reads only the pairs `floor` or more across, where no faces can give one
// (may_face_across), before anything is drawn.
struct FacingPair {
  double across;
  Vec3 normal;
};
struct FacingPairs {
  FacingSample a, b;
  std::unique_ptr<NearestIn> tree;  // of b's samples
  geometry::NearestResult near;     // of each of a's samples in it, within reach
  std::vector<FacingPair> pairs;
};
std::optional<FacingPairs> facing_pairs(geometry::MeshRef a, const geometry::Bounds& ba, geometry::MeshRef b,
                                        const geometry::Bounds& bb, double reach,
                                        std::optional<double> floor = std::nullopt) {
  const Vec3 lo = ba.min.cwiseMax(bb.min) - Vec3::Constant(reach);
  const Vec3 hi = ba.max.cwiseMin(bb.max) + Vec3::Constant(reach);
  if (!(lo.array() <= hi.array()).all()) return std::nullopt;
  const ReachingFaces fa = reaching_faces(a, lo, hi);
  std::optional<ReachingFaces> fb;
  if (floor) {
    fb = reaching_faces(b, lo, hi);
    const double magnitude = std::max({ba.min.cwiseAbs().maxCoeff(), ba.max.cwiseAbs().maxCoeff(),
                                       bb.min.cwiseAbs().maxCoeff(), bb.max.cwiseAbs().maxCoeff()});
    if (!may_face_across(a, fa, b, *fb, *floor, magnitude)) return std::nullopt;
  }
  const std::int64_t seed = sample_seed();
  FacingSample sa = facing_sample(a, fa, lo, hi, seed);
  if (sa.points.rows() < static_cast<Eigen::Index>(kMinFacingPoints)) return std::nullopt;
  if (!fb) fb = reaching_faces(b, lo, hi);
  FacingSample sb = facing_sample(b, *fb, lo, hi, seed + 1);
  if (sb.points.rows() == 0) return std::nullopt;
  FacingPairs out{std::move(sa), std::move(sb), nullptr, {}, {}};
  out.tree = std::make_unique<NearestIn>(out.b.points);
  out.near = out.tree->nearest(out.a.points, reach);
  for (std::size_t i = 0; i < out.near.index.size(); ++i) {
    if (out.near.index[i] < 0) continue;
    const Vec3& n = out.a.normals[i];
    if (n.dot(out.b.normals[static_cast<std::size_t>(out.near.index[i])]) > -kFacingAgainstCos) continue;
    const Vec3 p = out.a.points.row(static_cast<Eigen::Index>(i)).transpose();
    out.pairs.push_back({(out.tree->point(out.near.index[i]) - p).dot(n), n});
  }
  return out;
}

}  // namespace

namespace {

// The middle gap across the facing pairs of a and b, of boxes ba and bb,
// within `reach_share` of the smaller box's diagonal; only pairs that may
// stand `floor` or more across are sampled, where one is given, and with
// `apart_only` only the pairs more than kTouchingGap across count.
std::optional<double> facing_middle(geometry::MeshRef a, const geometry::Bounds& ba, geometry::MeshRef b,
                                    const geometry::Bounds& bb, std::optional<double> floor, double reach_share,
                                    bool apart_only = false) {
  const double smaller = std::min((ba.max - ba.min).norm(), (bb.max - bb.min).norm());
  const double reach = reach_share * smaller;
  if (!(reach > 0.0) || !std::isfinite(reach)) return std::nullopt;
  const std::optional<FacingPairs> faced = facing_pairs(a, ba, b, bb, reach, floor);
  if (!faced) return std::nullopt;
  std::vector<double> across;
  for (const FacingPair& f : faced->pairs)
    if (!apart_only || f.across > kTouchingGap) across.push_back(f.across);
  if (across.size() < kMinFacingPoints) return std::nullopt;
  std::nth_element(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(across.size() / 2), across.end());
  return across[across.size() / 2];
}

std::optional<double> facing_middle(geometry::MeshRef a, geometry::MeshRef b, std::optional<double> floor,
                                    double reach_share, bool apart_only = false) {
  if (a.empty() || b.empty()) return std::nullopt;
  return facing_middle(a, geometry::bounds(a), b, geometry::bounds(b), floor, reach_share, apart_only);
}

}  // namespace

std::optional<double> facing_clearance_apart(geometry::MeshRef a, geometry::MeshRef b, double reach_share) {
  return facing_middle(a, b, kTouchingGap, reach_share, true);
}

std::optional<double> facing_clearance(geometry::MeshRef a, geometry::MeshRef b) {
  return facing_middle(a, b, std::nullopt, kFacingReachShare);
}

// A middle gap more than `floor` has a pair more than `floor` across, which
// facing_pairs samples wherever the faces could give one.
std::optional<double> facing_clearance_over(geometry::MeshRef a, geometry::MeshRef b, double floor) {
  return facing_middle(a, b, floor, kFacingReachShare);
}

namespace {

// The way a window of even gaps faces where its normals alone fall short of
// one way: a flat ring across a joint is often edged by a fillet or a
// chamfer whose normals turn off it, at the same gap. The normals within
// kSeamSideCos of the window's mean are its flat core; where they are most
// of the window, their mean is its way. Else the mean as it was.
Vec3 flat_core(const std::vector<const FacingPair*>& window, std::size_t first, std::size_t count, const Vec3& mean) {
  if (!(mean.norm() > 0.0)) return mean;
  const Vec3 dir = mean.normalized();
  Vec3 core = Vec3::Zero();
  std::size_t n = 0;
  for (std::size_t k = first; k < first + count; ++k)
    if (window[k]->normal.dot(dir) >= kSeamSideCos) core += window[k]->normal, ++n;
  if (2 * n < count || n < kMinFacingPoints) return mean;
  return core / static_cast<double>(n);
}

}  // namespace

std::vector<Vec3> seam_closings(geometry::MeshRef child, geometry::MeshRef parent, double clearance) {
  if (child.empty() || parent.empty() || !(clearance > 0.0) || !std::isfinite(clearance)) return {};
  const double reach = kSeamReach * clearance;
  // Only the pairs at least clearance / (1 + kSeamBand) across are read as
  // the seam's: where no faces can give one, nothing is drawn.
  const std::optional<FacingPairs> faced = facing_pairs(child, geometry::bounds(child), parent,
                                                        geometry::bounds(parent), reach, clearance / (1.0 + kSeamBand));
  if (!faced) return {};
  const FacingSample& sc = faced->a;
  const FacingSample& sp = faced->b;
  const NearestIn& tree = *faced->tree;
  const std::vector<FacingPair>& facing = faced->pairs;
  // The seam's faces stand one even gap apart: of the distances near the
  // clearance, the most that lie within kSeamEven of it of one another.
  std::vector<const FacingPair*> near_clearance;
  for (const FacingPair& f : facing)
    if (f.across >= clearance / (1.0 + kSeamBand) && f.across <= clearance * (1.0 + kSeamBand))
      near_clearance.push_back(&f);
  std::sort(near_clearance.begin(), near_clearance.end(),
            [](const FacingPair* a, const FacingPair* b) { return a->across < b->across; });
  const double even = kSeamEven * clearance;
  // How many of the child's points, moved to `moved` and found at `at` in
  // the parent's tree, lie more than `even` behind the parent's surface
  // (inside it, read at the nearest parent point).
  const auto behind = [&](const geometry::Points& moved, const geometry::NearestResult& at) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < at.index.size(); ++i) {
      if (at.index[i] < 0) continue;
      const Vec3 d = moved.row(static_cast<Eigen::Index>(i)).transpose() - tree.point(at.index[i]);
      n += d.dot(sp.normals[static_cast<std::size_t>(at.index[i])]) < -even ? 1 : 0;
    }
    return n;
  };
  // The same after a move of all of them.
  const auto driven_in = [&](const Vec3& move) {
    geometry::Points moved = sc.points;
    moved.rowwise() += move.transpose();
    return behind(moved, tree.nearest(moved, reach));
  };
  // Unmoved, the points stand where the pairs were read: their nearest are
  // those already found, within the same reach.
  const std::size_t drawn_in = behind(sc.points, faced->near);
  // Each window of even gaps, fullest first, that the seam's tests pass; of
  // those, the move that drives the fewest points into the parent, a fuller
  // window kept over a sparser one that drives no fewer by more than the
  // allowance (a handful of points is the samples' noise, not a seam's).
  const auto slack = static_cast<std::size_t>(kSeamDrivenShare * static_cast<double>(sc.points.rows()));
  std::vector<char> taken(near_clearance.size(), 0);
  std::optional<Vec3> best;
  std::size_t best_in = 0;
  std::vector<Vec3> passed;
  for (;;) {
    std::size_t first_of = 0, count = 0;
    for (std::size_t first = 0, last = 0; first < near_clearance.size(); ++first) {
      last = std::max(last, first);
      while (last < near_clearance.size() && !taken[last] &&
             near_clearance[last]->across <= near_clearance[first]->across + even)
        ++last;
      if (taken[first]) continue;
      if (last - first > count) first_of = first, count = last - first;
    }
    if (count < kMinFacingPoints) break;
    for (std::size_t k = first_of; k < first_of + count; ++k) taken[k] = 1;
    Vec3 way = Vec3::Zero();
    for (std::size_t k = first_of; k < first_of + count; ++k) way += near_clearance[k]->normal;
    way /= static_cast<double>(count);
    if (!(way.norm() >= kSeamOneWay)) way = flat_core(near_clearance, first_of, count, way);
    if (!(way.norm() >= kSeamOneWay)) continue;
    way.normalize();
    const double gap = near_clearance[first_of + count / 2]->across;
    bool nearer = false;
    for (const FacingPair& f : facing) nearer = nearer || (f.normal.dot(way) >= kSeamSideCos && f.across < kSeamNearShare * gap);
    const std::size_t in = driven_in(gap * way);
    if (nearer) continue;
    if (in > drawn_in + slack) continue;
    passed.push_back(gap * way);
    if (!best || in + slack < best_in) best = Vec3(gap * way), best_in = in;
  }
  if (best) std::stable_partition(passed.begin(), passed.end(), [&](const Vec3& m) { return m == *best; });
  return passed;
}

std::optional<Vec3> seam_closing(geometry::MeshRef child, geometry::MeshRef parent, double clearance) {
  std::vector<Vec3> moves = seam_closings(child, parent, clearance);
  if (moves.empty()) return std::nullopt;
  return moves.front();
}

std::optional<double> own_seam_gap(geometry::MeshRef child, geometry::MeshRef parent, double least, double most) {
  if (child.empty() || parent.empty() || !(most > least) || !(least > 0.0) || !std::isfinite(most)) return std::nullopt;
  // Only the pairs more than `least` across are read: where no faces can
  // give one, nothing is drawn.
  const std::optional<FacingPairs> faced =
      facing_pairs(child, geometry::bounds(child), parent, geometry::bounds(parent), most, least);
  if (!faced) return std::nullopt;
  std::vector<const FacingPair*> across;
  for (const FacingPair& f : faced->pairs)
    if (f.across > least && f.across <= most) across.push_back(&f);
  std::stable_sort(across.begin(), across.end(),
                   [](const FacingPair* a, const FacingPair* b) { return a->across < b->across; });
  std::optional<double> best;
  std::size_t best_count = 0;
  for (std::size_t first = 0, last = 0; first < across.size(); ++first) {
    last = std::max(last, first);
    while (last < across.size() && across[last]->across <= across[first]->across * (1.0 + kSeamEven)) ++last;
    const std::size_t count = last - first;
    if (count < kMinFacingPoints || count <= best_count) continue;
    Vec3 way = Vec3::Zero();
    for (std::size_t k = first; k < last; ++k) way += across[k]->normal;
    if (!(way.norm() >= kSeamOneWay * static_cast<double>(count))) continue;
    best = across[first + count / 2]->across;
    best_count = count;
  }
  return best;
}

bool lies_along_move(const Vec3& line, const Vec3& move) {
  return std::abs(line.dot(move.normalized())) >= std::cos(kSeamAxisDeg * std::numbers::pi / 180.0);
}

std::optional<InterfaceAxis> seated_interface_axis(geometry::MeshRef child, geometry::MeshRef parent,
                                                   double clearance, BandEvidence evidence) {
  const auto move = seam_closing(child, parent, clearance);
  if (!move) return std::nullopt;
  geometry::TriMesh seated = child.copy();
  seated.vertices.rowwise() += move->transpose();
  auto band = interface_axis(seated, parent, evidence);
  if (!band || !lies_along_move(band->axis, *move)) return std::nullopt;
  return band;
}

namespace {

// A part's surface cloud as the contact tree measures it.
geometry::Points cloud_of(geometry::MeshRef mesh) {
  return mesh.faces.rows() ? features::surface_points(mesh, features::kCloudSamples) : geometry::Points(mesh.vertices);
}
geometry::Points cloud_of(const AssemblyPart& part) {
  return cloud_of(geometry::MeshRef(part.mesh.vertices, part.mesh.faces));
}

// The least distance from the points of `cloud` to those of `tree`.
double least_distance(const geometry::KdTree& tree, const geometry::Points& cloud) {
  return std::sqrt(tree.least_squared_distance(cloud));
}

}  // namespace

const geometry::Points& PartClouds::operator()(std::size_t part) {
  auto it = clouds_.find(part);
  if (it == clouds_.end()) it = clouds_.emplace(part, cloud_of(parts_[part])).first;
  return it->second;
}

namespace {

// A pair's least gap (between the surface clouds of PartClouds, the
// parent's in a tree) by both meshes' contents, all it depends on: each pass
// that reads an assembly's clearance asks it of much the same pairs. An
// entry is a few dozen bytes.
using GapMemo = BoundedCache<ContentDigest, double, ContentDigestHash>;
constexpr std::size_t kGapMemoCapacity = std::size_t{1} << 16;
// The most parts whose clouds (about 36 KiB each) and trees one wave of
// measured pairs holds: a few times the threads' count of parts keeps every
// thread busy, and each wave's clouds are dropped before the next (a
// thousand parts' would stand above everything else the joint stage holds
// of a many-part assembly).
constexpr std::size_t kGapWaveParts = 256;

GapMemo& gap_memo() {
  static GapMemo memo(kGapMemoCapacity);
  return memo;
}

geometry::MeshRef mesh_of(const AssemblyPart& part) { return geometry::MeshRef(part.mesh.vertices, part.mesh.faces); }

}  // namespace

double exported_clearance(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < parts.size(); ++i) by_name[parts[i].mesh.name] = i;
  const auto diagonal = [&](std::size_t i) {
    const auto& m = parts[i].mesh;
    return m.vertices.rows() ? geometry::extents(geometry::MeshRef(m.vertices, m.faces)).norm() : 0.0;
  };
  // The joints' pairs (parent, child) in order, each pair's gap from the
  // memo where it is held; the rest measured side by side (each pair's gap
  // is its own), each wave's clouds and trees made once per part first.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const JointPrediction& j : joints) {
    const auto p = by_name.find(j.parent), c = by_name.find(j.child);
    if (p == by_name.end() || c == by_name.end() || p->second == c->second) continue;
    pairs.emplace_back(p->second, c->second);
  }
  const double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> gaps(pairs.size(), kNone);
  std::vector<ContentDigest> keys(pairs.size());
  std::vector<std::size_t> missing;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    keys[k] = pair_content_digest(mesh_of(parts[pairs[k].second]), mesh_of(parts[pairs[k].first]));
    if (const auto held = gap_memo().find(keys[k])) gaps[k] = *held;
    else missing.push_back(k);
  }
  if (!missing.empty()) {
    // Measured a wave of pairs at a time, the pairs of one parent together,
    // each wave reaching at most kGapWaveParts parts: only one wave's clouds
    // and trees are held at once (an assembly of ten thousand parts would
    // hold a third of a gigabyte of them), and a parent met again in a later
    // wave draws the same cloud again.
    std::stable_sort(missing.begin(), missing.end(),
                     [&](std::size_t a, std::size_t b) { return pairs[a].first < pairs[b].first; });
    std::vector<geometry::Points> clouds(parts.size());
    std::vector<std::optional<geometry::KdTree>> trees(parts.size());
    std::vector<char> wanted(parts.size(), 0), parent(parts.size(), 0);
    std::vector<std::size_t> measured;
    for (std::size_t first = 0; first < missing.size();) {
      std::size_t last = first;
      for (; last < missing.size(); ++last) {
        const auto [p, c] = pairs[missing[last]];
        const std::size_t more = std::size_t{wanted[p] == 0} + std::size_t{wanted[c] == 0 && c != p};
        if (last > first && measured.size() + more > kGapWaveParts) break;
        for (const std::size_t x : {p, c})
          if (!wanted[x]) wanted[x] = 1, measured.push_back(x);
        parent[p] = 1;
      }
      parallel_for_index(measured.size(), [&](std::size_t w) {
        const std::size_t i = measured[w];
        clouds[i] = cloud_of(parts[i]);
        if (parent[i] && clouds[i].rows() > 0) trees[i].emplace(clouds[i]);
      });
      parallel_for_index(last - first, [&](std::size_t w) {
        const std::size_t k = missing[first + w];
        const auto [p, c] = pairs[k];
        double gap = kNone;  // none where either cloud is empty
        if (clouds[p].rows() > 0 && clouds[c].rows() > 0) gap = least_distance(*trees[p], clouds[c]);
        gaps[k] = gap;
      });
      for (const std::size_t i : measured) {
        clouds[i] = geometry::Points();
        trees[i].reset();
        wanted[i] = parent[i] = 0;
      }
      measured.clear();
      first = last;
    }
    for (const std::size_t k : missing) gap_memo().insert(keys[k], gaps[k]);
  }
  std::vector<ContactGap> contacts;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const double gap = gaps[k];
    if (!std::isfinite(gap)) continue;
    contacts.push_back({gap, std::min(diagonal(pairs[k].first), diagonal(pairs[k].second))});
  }
  return assembly_clearance(contacts);
}

namespace {

// Pairs that clearly show no clearance to close, remembered by where they
// meet (TranslateFailures, interface_axis.hpp) so that a translate of one (a
// row of identical parts, each meeting the next the same way) is not
// sampled again: its gaps differ from the original's by the rounding of its
// coordinates alone.
TranslateFailures& clearance_failures() {
  static TranslateFailures memo;
  return memo;
}

// Whether a gap lies outside closable_clearance's window for a part of box
// diagonal `smaller` by kClearFailureShare of the bound it misses and by
// kClearFailureSteps single-precision steps at `magnitude` (the largest
// |coordinate| of the pair): far more than a translate's rounding moves it.
constexpr double kClearFailureShare = 0.001;
constexpr double kClearFailureSteps = 64.0;
bool clearly_unclosable(double gap, double smaller, double magnitude) {
  if (!std::isfinite(gap) || !(smaller > 0.0) || !std::isfinite(magnitude)) return false;
  const double step = std::ldexp(1.0, std::ilogb(std::max(magnitude, std::numeric_limits<double>::min())) -
                                          (std::numeric_limits<float>::digits - 1));
  const double slack = kClearFailureSteps * step;
  const double low = kClearanceMinShare * smaller, high = kClearanceMaxShare * smaller;
  return gap < low * (1.0 - kClearFailureShare) - slack || gap > high * (1.0 + kClearFailureShare) + slack;
}

// The pair's least gap (child's cloud against the parent's) from the memo,
// else `known` where the caller has it, else measured; kept in the memo.
// +infinity where either cloud is empty.
double kept_least_gap(geometry::MeshRef child, geometry::MeshRef parent, std::optional<double> known) {
  const ContentDigest key = pair_content_digest(child, parent);
  if (const auto held = gap_memo().find(key)) return *held;
  double gap = std::numeric_limits<double>::infinity();
  if (known) {
    gap = *known;
  } else {
    const geometry::Points cc = cloud_of(child), cp = cloud_of(parent);
    if (cc.rows() > 0 && cp.rows() > 0) gap = least_distance(geometry::KdTree(cp), cc);
  }
  gap_memo().insert(key, gap);
  return gap;
}

}  // namespace

std::optional<double> pair_clearance(geometry::MeshRef a, geometry::MeshRef b, std::optional<double> least_gap) {
  if (a.empty() || b.empty()) return std::nullopt;
  const ContentDigest none{};
  if (clearance_failures().holds(a, b, none)) return std::nullopt;
  // Each box is found once: the parts' sizes, the facing clearance and the
  // failure's magnitude all read it, and the skirt-seat test asks this of
  // every loop contact of a re-hang.
  const geometry::Bounds ba = geometry::bounds(a), bb = geometry::bounds(b);
  const double smaller = std::min((ba.max - ba.min).norm(), (bb.max - bb.min).norm());
  // Only a facing clearance above the least share of the part is read, so
  // where no faces could stand that far across nothing is sampled.
  const auto facing = facing_middle(a, ba, b, bb, kClearanceMinShare * smaller, kFacingReachShare);
  if (facing && closable_clearance(*facing, smaller)) return facing;
  // The least gap as exported_clearance measures a joint's pair (a's cloud
  // against b's, a the child), so a pair it has measured is read from its
  // memo rather than sampled again.
  const double gap = kept_least_gap(a, b, least_gap);
  if (!closable_clearance(gap, smaller)) {
    // A pair without a facing clearance is not remembered: how many of its
    // faces meet is a count a translate's rounding may tip.
    const double magnitude = std::max({ba.min.cwiseAbs().maxCoeff(), ba.max.cwiseAbs().maxCoeff(),
                                       bb.min.cwiseAbs().maxCoeff(), bb.max.cwiseAbs().maxCoeff()});
    if (facing && clearly_unclosable(*facing, smaller, magnitude) && clearly_unclosable(gap, smaller, magnitude))
      clearance_failures().insert(a, b, none);
    return std::nullopt;
  }
  return gap;
}

double pair_least_gap(geometry::MeshRef child, geometry::MeshRef parent) {
  return kept_least_gap(child, parent, std::nullopt);
}

void clear_exported_clearance_memo() {
  gap_memo().clear();
  clearance_failures().clear();
}

}  // namespace kinemora::joints
