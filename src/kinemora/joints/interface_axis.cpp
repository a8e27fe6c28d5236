#include "kinemora/joints/interface_axis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {

namespace {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Points;
using geometry::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kRegionSamples = 3000;
constexpr std::size_t kTargetSamples = 5000;
constexpr std::size_t kCoarsePoints = 100;
constexpr std::size_t kFinePoints = 300;
constexpr std::size_t kRefined = 6;
constexpr double kWallCosBand = 0.34;
constexpr double kRimEdgeDeg = 30.0;
constexpr double kRimTangentDeg = 10.0;
constexpr double kRimRadiusTol = 0.06;
constexpr double kRimStepFraction = 0.1;
constexpr std::size_t kRimSectors = 36;

struct Sampled {
  Points points;
  std::vector<Vec3> normals;
};

// Points on the faces of `mesh` that reach into [lo, hi], those inside kept,
// with their face normals.
Sampled region_sample(MeshRef mesh, const Vec3& lo, const Vec3& hi, std::size_t n, std::int64_t seed) {
  Sampled out;
  std::vector<Eigen::Index> faces;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    Vec3 tlo = Vec3::Constant(kInf), thi = Vec3::Constant(-kInf);
    for (int k = 0; k < 3; ++k) {
      const Vec3 v = mesh.vertices.row(mesh.faces(f, k)).transpose();
      tlo = tlo.cwiseMin(v);
      thi = thi.cwiseMax(v);
    }
    if ((tlo.array() <= hi.array()).all() && (lo.array() <= thi.array()).all()) faces.push_back(f);
  }
  if (faces.empty()) return out;
  geometry::Faces sub(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) sub.row(static_cast<Eigen::Index>(i)) = mesh.faces.row(faces[i]);
  geometry::SurfaceSample sample;
  try {
    geometry::validate_mesh(mesh.vertices, sub);
    sample = geometry::sample_surface(MeshRef(mesh.vertices, sub), n, seed);
  } catch (const geometry::InvalidMeshError&) {
    return out;
  }
  std::vector<Vec3> kept;
  for (Eigen::Index i = 0; i < sample.points.rows(); ++i) {
    const Vec3 p = sample.points.row(i).transpose();
    if (!((p.array() >= lo.array()).all() && (p.array() <= hi.array()).all())) continue;
    const Eigen::Index f = faces[static_cast<std::size_t>(sample.face_index[static_cast<std::size_t>(i)])];
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 nrm = (b - a).cross(c - a);
    if (!(nrm.norm() > 0.0)) continue;
    kept.push_back(p);
    out.normals.push_back(nrm.normalized());
  }
  out.points.resize(static_cast<Eigen::Index>(kept.size()), 3);
  for (std::size_t i = 0; i < kept.size(); ++i) out.points.row(static_cast<Eigen::Index>(i)) = kept[i].transpose();
  return out;
}

// One part's band next to the other, and a denser sample of the part there
// for the turned points to land on.
struct Band {
  Points points;
  std::vector<Vec3> normals;
  std::optional<geometry::KdTree> target;
  // The other part's surface near the interface, and how far from it the
  // band reaches.
  std::optional<geometry::KdTree> other;
  double reach = 0.0;
  Vec3 lo, hi;  // the region both parts were sampled in
};

std::optional<Band> band_of(MeshRef self, MeshRef other, const Vec3& lo, const Vec3& hi, double width,
                            std::int64_t seed) {
  const Sampled near_other = region_sample(other, lo, hi, kTargetSamples, seed + 7);
  const Sampled own = region_sample(self, lo, hi, kRegionSamples, seed);
  if (near_other.points.rows() < 3 || own.points.rows() < static_cast<Eigen::Index>(kMinBandPoints))
    return std::nullopt;
  Band band;
  band.other.emplace(near_other.points);
  const geometry::KdTree& other_tree = *band.other;
  const auto gaps = other_tree.nearest(own.points);
  const double smallest = *std::min_element(gaps.distance.begin(), gaps.distance.end());
  std::vector<Eigen::Index> in;
  for (std::size_t i = 0; i < gaps.distance.size(); ++i)
    if (gaps.distance[i] <= smallest + width) in.push_back(static_cast<Eigen::Index>(i));
  if (in.size() < kMinBandPoints) return std::nullopt;
  band.reach = smallest + width;
  band.lo = lo;
  band.hi = hi;
  band.points.resize(static_cast<Eigen::Index>(in.size()), 3);
  for (std::size_t k = 0; k < in.size(); ++k) {
    band.points.row(static_cast<Eigen::Index>(k)) = own.points.row(in[k]);
    band.normals.push_back(own.normals[static_cast<std::size_t>(in[k])]);
  }
  const Sampled target = region_sample(self, lo, hi, kTargetSamples, seed + 1);
  if (target.points.rows() < static_cast<Eigen::Index>(kMinBandPoints)) return std::nullopt;
  band.target.emplace(target.points);
  return band;
}

// Every `step`-th row so that at most `cap` remain.
Points thinned(const Points& p, std::size_t cap) {
  const auto n = static_cast<std::size_t>(p.rows());
  if (n <= cap) return p;
  Points out(static_cast<Eigen::Index>(cap), 3);
  for (std::size_t k = 0; k < cap; ++k) out.row(static_cast<Eigen::Index>(k)) = p.row(static_cast<Eigen::Index>(k * n / cap));
  return out;
}

// Centre of the least-squares circle of the points seen along `axis`
// (the points' mean when the fit fails).
Vec3 circle_centre(const Points& p, const Vec3& axis) {
  const Vec3 mean = p.colwise().mean().transpose();
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  Eigen::MatrixXd lhs(p.rows(), 3);
  Eigen::VectorXd rhs(p.rows());
  for (Eigen::Index r = 0; r < p.rows(); ++r) {
    const Vec3 d = p.row(r).transpose() - mean;
    const double x = d.dot(u), y = d.dot(v);
    lhs.row(r) << x, y, 1.0;
    rhs(r) = -(x * x + y * y);
  }
  const Eigen::Vector3d def = lhs.colPivHouseholderQr().solve(rhs);
  const double cx = -def(0) / 2.0, cy = -def(1) / 2.0;
  if (!std::isfinite(cx) || !std::isfinite(cy)) return mean;
  return mean + cx * u + cy * v;
}

double rms_nearest(const geometry::KdTree& tree, const Points& q) {
  const auto hits = tree.nearest(q);
  double sum = 0.0;
  for (double d : hits.distance) sum += d * d;
  return std::sqrt(sum / static_cast<double>(hits.distance.size()));
}

template <std::size_t N>
double score_about(const Band& band, const Points& q, const Vec3& axis, const Vec3& centre, double base,
                   const std::array<double, N>& angles) {
  double sum = 0.0;
  for (double deg : angles) {
    const Mat3 r = Eigen::AngleAxisd(deg * kPi / 180.0, axis).toRotationMatrix();
    Points turned = (q.rowwise() - centre.transpose()) * r.transpose();
    turned.rowwise() += centre.transpose();
    sum += rms_nearest(*band.target, turned);
  }
  const double s = sum / static_cast<double>(N) / base;
  return std::isfinite(s) ? s : kInf;
}

Vec3 canonical(const Vec3& v) {
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i)
    if (std::abs(v(i)) > std::abs(v(k))) k = i;
  return v(k) < 0.0 ? Vec3(-v) : v;
}

std::vector<Vec3> half_sphere(std::size_t n) {
  std::vector<Vec3> out;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (std::size_t i = 0; i < n; ++i) {
    const double z = 1.0 - (static_cast<double>(i) + 0.5) / static_cast<double>(n);  // z in (0, 1)
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double t = golden * static_cast<double>(i);
    out.emplace_back(r * std::cos(t), r * std::sin(t), z);
  }
  return out;
}

// Shrinking pattern search from `start` (steps of 4 degrees down to a
// quarter) for the direction of least `objective`, first improvement taken.
template <class F>
Vec3 pattern_search(Vec3 a, double* value, const F& objective) {
  double s = objective(a);
  for (double step = 4.0; step >= 0.25; step /= 2.0) {
    bool moved = true;
    while (moved) {
      moved = false;
      const Vec3 u = a.unitOrthogonal(), v = a.cross(u);
      for (const Vec3& dir : {u, Vec3(-u), v, Vec3(-v)}) {
        const Vec3 trial = (a + std::tan(step * kPi / 180.0) * dir).normalized();
        const double ts = objective(trial);
        if (ts < s) {
          a = trial, s = ts;
          moved = true;
          break;
        }
      }
    }
  }
  *value = s;
  return a;
}

struct Found {
  Vec3 axis, centre;
  double score = kInf, wrong = kInf;
};

std::optional<Found> best_axis(const Band& band) {
  const Points coarse = thinned(band.points, kCoarsePoints);
  const Points fine = thinned(band.points, kFinePoints);
  const double base_coarse = rms_nearest(*band.target, coarse);
  const double base_fine = rms_nearest(*band.target, fine);
  if (!(base_coarse > 0.0) || !(base_fine > 0.0)) return std::nullopt;

  std::vector<Vec3> dirs = half_sphere(kSearchDirections);
  {
    const Vec3 mean = band.points.colwise().mean().transpose();
    Mat3 spread = Mat3::Zero(), normal_spread = Mat3::Zero();
    for (Eigen::Index i = 0; i < band.points.rows(); ++i) {
      const Vec3 d = band.points.row(i).transpose() - mean;
      spread += d * d.transpose();
    }
    for (const Vec3& n : band.normals) normal_spread += n * n.transpose();
    for (const Mat3& m : {spread, normal_spread}) {
      const Eigen::SelfAdjointEigenSolver<Mat3> es(m);
      if (es.info() == Eigen::Success)
        for (int c = 0; c < 3; ++c) dirs.push_back(es.eigenvectors().col(c).normalized());
    }
  }
  constexpr std::array<double, 2> kCoarseAngles{25.0, 115.0};
  std::vector<std::pair<double, std::size_t>> ranked;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const Vec3 c = circle_centre(coarse, dirs[i]);
    ranked.emplace_back(score_about(band, coarse, dirs[i], c, base_coarse, kCoarseAngles), i);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  Found best;
  const auto fine_score = [&](const Vec3& a, Vec3* centre) {
    *centre = circle_centre(fine, a);
    return score_about(band, fine, a, *centre, base_fine, kBandAnglesDeg);
  };
  for (std::size_t k = 0; k < std::min(kRefined, ranked.size()); ++k) {
    double s = kInf;
    const Vec3 a = pattern_search(dirs[ranked[k].second], &s, [&](const Vec3& d) {
      Vec3 c;
      return fine_score(d, &c);
    });
    Vec3 c;
    fine_score(a, &c);
    if (s < best.score) best = Found{a, c, s, kInf};
  }
  if (!std::isfinite(best.score)) return std::nullopt;
  const Vec3 u = best.axis.unitOrthogonal(), v = best.axis.cross(u);
  best.wrong = std::min(score_about(band, fine, u, best.centre, base_fine, kBandAnglesDeg),
                        score_about(band, fine, v, best.centre, base_fine, kBandAnglesDeg));
  return best;
}

double wall_share(const Band& band, const Vec3& axis) {
  if (band.normals.empty()) return 0.0;
  std::size_t wall = 0;
  for (const Vec3& n : band.normals)
    if (std::abs(n.dot(axis)) < kWallCosBand) ++wall;
  return static_cast<double>(wall) / static_cast<double>(band.normals.size());
}

// The longest arc of a circle about the line (`axis` through `centre`)
// that the part's own sharp edges draw next to the other part: the rim of
// a round end, collar or flange seen as an edge loop. Edges are those
// whose two faces turn by more than kRimEdgeDeg, or that bound the surface;
// each is cut into pieces of kRimStepFraction of the band's reach, and a piece
// counts when it lies inside the band's region, within the band's reach of
// the other part, and runs round the axis (within kRimTangentDeg). Pieces
// whose distances from the axis agree within kRimRadiusTol of each other are
// one circle; the arc is the longest run of the kRimSectors angular sectors
// that one circle's pieces reach, in degrees.
double rim_arc(MeshRef mesh, const Band& band, const Vec3& axis, const Vec3& centre) {
  if (!band.other || !(band.reach > 0.0)) return 0.0;
  const Vec3& lo = band.lo;
  const Vec3& hi = band.hi;
  const double step = std::max(1e-12, kRimStepFraction * band.reach);
  // Faces reaching into the region, on welded corners.
  geometry::WeldGroups groups(1024, std::max(1e-12, 1e-4 * band.reach));
  struct Edge {
    std::uint32_t a, b;  // welded corners, a < b
    std::size_t face;    // into face_normals
    Vec3 pa, pb;
  };
  std::vector<Edge> edges;
  std::vector<Vec3> face_normals;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    Vec3 tlo = Vec3::Constant(kInf), thi = Vec3::Constant(-kInf);
    std::array<Vec3, 3> v;
    for (int k = 0; k < 3; ++k) {
      v[static_cast<std::size_t>(k)] = mesh.vertices.row(mesh.faces(f, k)).transpose();
      tlo = tlo.cwiseMin(v[static_cast<std::size_t>(k)]);
      thi = thi.cwiseMax(v[static_cast<std::size_t>(k)]);
    }
    if (!((tlo.array() <= hi.array()).all() && (lo.array() <= thi.array()).all())) continue;
    const Vec3 n = (v[1] - v[0]).cross(v[2] - v[0]);
    if (!(n.norm() > 0.0)) continue;
    const std::size_t face = face_normals.size();
    face_normals.push_back(n.normalized());
    std::array<std::uint32_t, 3> g;
    for (std::size_t k = 0; k < 3; ++k) g[k] = groups.group_of(v[k].x(), v[k].y(), v[k].z());
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t j = (k + 1) % 3;
      if (g[k] == g[j]) continue;
      if (g[k] < g[j]) edges.push_back({g[k], g[j], face, v[k], v[j]});
      else edges.push_back({g[j], g[k], face, v[j], v[k]});
    }
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  const double sharp = std::cos(kRimEdgeDeg * kPi / 180.0);
  const double along = std::cos(kRimTangentDeg * kPi / 180.0);
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  struct Piece {
    double radius, angle;
  };
  std::vector<Piece> candidates;
  std::vector<Vec3> mids;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b) ++j;
    // One face: a border; two: sharp when they turn far; more: skipped.
    const bool feature = j - i == 1 || (j - i == 2 && face_normals[edges[i].face].dot(face_normals[edges[i + 1].face]) < sharp);
    const Edge& e = edges[i];
    i = j;
    if (!feature) continue;
    const Vec3 d = e.pb - e.pa;
    const double len = d.norm();
    if (!(len > 0.0)) continue;
    const Vec3 t = d / len;
    const int n = std::max(1, static_cast<int>(std::ceil(len / step)));
    for (int k = 0; k < n; ++k) {
      const Vec3 m = e.pa + (static_cast<double>(k) + 0.5) / static_cast<double>(n) * d;
      if (!((m.array() >= lo.array()).all() && (m.array() <= hi.array()).all())) continue;
      const Vec3 off = m - centre;
      const Vec3 radial = off - off.dot(axis) * axis;
      const double r = radial.norm();
      if (!(r > 1e-12)) continue;
      if (std::abs(t.dot(axis.cross(radial / r))) < along) continue;
      candidates.push_back({r, std::atan2(radial.dot(v), radial.dot(u))});
      mids.push_back(m);
    }
  }
  if (candidates.empty()) return 0.0;
  Points at(static_cast<Eigen::Index>(mids.size()), 3);
  for (std::size_t k = 0; k < mids.size(); ++k) at.row(static_cast<Eigen::Index>(k)) = mids[k].transpose();
  const auto near = band.other->nearest(at);
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k < candidates.size(); ++k)
    if (near.distance[k] <= band.reach) pieces.push_back(candidates[k]);
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.radius < y.radius; });
  std::size_t best = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::array<char, kRimSectors> hit{};
    for (std::size_t k = i; k < pieces.size() && pieces[k].radius <= pieces[i].radius * (1.0 + kRimRadiusTol); ++k) {
      const double turn = (pieces[k].angle + kPi) / (2.0 * kPi);
      const auto sector = std::min(kRimSectors - 1, static_cast<std::size_t>(turn * static_cast<double>(kRimSectors)));
      hit[sector] = 1;
    }
    // The longest run of sectors round the circle (a sector missed
    // between two reached ones counts): a polygon's straight edges each
    // reach a sector or two, apart.
    std::size_t run = 0;
    for (std::size_t k = 0; k < 2 * kRimSectors; ++k) {
      const bool on = hit[k % kRimSectors] != 0 ||
                      (hit[(k + kRimSectors - 1) % kRimSectors] != 0 && hit[(k + 1) % kRimSectors] != 0);
      run = on ? run + 1 : 0;
      best = std::max(best, std::min(run, kRimSectors));
    }
  }
  return 360.0 * static_cast<double>(best) / static_cast<double>(kRimSectors);
}

struct Bands {
  Band child, parent;
};

std::optional<Bands> bands_of(MeshRef child, MeshRef parent, double width_scale = 1.0) {
  if (child.empty() || parent.empty()) return std::nullopt;
  const geometry::Bounds bc = geometry::bounds(child), bp = geometry::bounds(parent);
  const double width =
      width_scale * kBandFraction * std::min((bc.max - bc.min).norm(), (bp.max - bp.min).norm());
  if (!(width > 0.0) || !std::isfinite(width)) return std::nullopt;
  const double margin = 2.0 * width;
  const Vec3 lo = bc.min.cwiseMax(bp.min) - Vec3::Constant(margin);
  const Vec3 hi = bc.max.cwiseMin(bp.max) + Vec3::Constant(margin);
  if (!(lo.array() <= hi.array()).all()) return std::nullopt;
  const std::int64_t seed = sample_seed();
  auto child_band = band_of(child, parent, lo, hi, width, seed);
  if (!child_band) return std::nullopt;
  auto parent_band = band_of(parent, child, lo, hi, width, seed + 101);
  if (!parent_band) return std::nullopt;
  return Bands{std::move(*child_band), std::move(*parent_band)};
}

}  // namespace

std::optional<InterfacePatch> interface_patch(MeshRef self, MeshRef other, double width_scale) {
  auto bands = bands_of(self, other, width_scale);
  if (!bands) return std::nullopt;
  return InterfacePatch{std::move(bands->child.points), std::move(bands->child.normals)};
}

std::optional<BandWalls> band_walls(MeshRef child, MeshRef parent, const Vec3& axis) {
  const auto bands = bands_of(child, parent);
  const auto unit = axis.norm() > 0.0 ? std::optional<Vec3>(axis.normalized()) : std::nullopt;
  if (!bands || !unit) return std::nullopt;
  return BandWalls{wall_share(bands->child, *unit), wall_share(bands->parent, *unit)};
}

namespace {

std::optional<InterfaceAxis> interface_axis_at(MeshRef child, MeshRef parent, double scale, BandEvidence evidence) {
  auto bands = bands_of(child, parent, scale);
  if (!bands) return std::nullopt;
  const Band* child_band = &bands->child;
  const Band* parent_band = &bands->parent;

  for (const bool parent_side : {false, true}) {
    const Band& band = parent_side ? *parent_band : *child_band;
    const auto found = best_axis(band);
    if (!found || !(found->score <= kBandScoreTol) || !(found->score <= kBandContrast * found->wrong)) continue;
    // Flat walls round the axis (a square or hexagonal peg) are no bearing.
    const double walls_tol = evidence == BandEvidence::Both ? kBandTangentialTol : kNamedBandTangentialTol;
    if (!(tangential_normal_rms(band.points, band.normals, found->axis, found->centre) <= walls_tol))
      continue;
    InterfaceAxis out;
    out.axis = canonical(found->axis);
    out.center = found->centre;
    // Where the other band is round about nearly the same axis too (coaxial
    // rims), the axis both agree on is the better one.
    {
      const Band& other = parent_side ? *child_band : *parent_band;
      const Points own_fine = thinned(band.points, kFinePoints), other_fine = thinned(other.points, kFinePoints);
      const double own_base = rms_nearest(*band.target, own_fine), other_base = rms_nearest(*other.target, other_fine);
      const auto both = [&](const Vec3& d, Vec3* centre) {
        *centre = circle_centre(own_fine, d);
        return score_about(band, own_fine, d, *centre, own_base, kBandAnglesDeg) +
               score_about(other, other_fine, d, *centre, other_base, kBandAnglesDeg);
      };
      Vec3 c0;
      const double other_alone = both(found->axis, &c0) - found->score;
      // Both parts must turn onto themselves about the axis: a box lying on
      // a round column's end is round on one side only.
      if (!(other_base > 0.0) || !(other_alone <= kOtherBandScoreTol)) continue;
      // The other part is round there when its walls meet the axis or, where
      // its band also takes in flat sides, when its own edges draw a long
      // arc about the axis (the rounded end of a link, a collar's rim); a
      // flat face lying on a round part has neither.
      if (evidence == BandEvidence::Both &&
          !(tangential_normal_rms(other.points, other.normals, found->axis, found->centre) <= kBandTangentialTol)) {
        if (!(rim_arc(parent_side ? child : parent, other, found->axis, found->centre) >= kMinRimArcDeg)) continue;
      }
      if (other_alone <= kBandScoreTol) {
        double joint_score = kInf;
        const Vec3 a = pattern_search(found->axis, &joint_score, [&](const Vec3& d) {
          Vec3 c;
          return both(d, &c);
        });
        Vec3 c;
        both(a, &c);
        if (std::abs(a.dot(found->axis)) >= std::cos(10.0 * kPi / 180.0)) {
          out.axis = canonical(a);
          out.center = c;
        }
      }
    }
    // Flanges meet on a flat ring or disc across their axis: when the
    // contact patch is flat and its normal near the axis found, the normal
    // is the sharper reading of the direction.
    if (const auto patch = interface_patch(child, parent, kPatchBandScale);
        patch && patch->points.rows() >= static_cast<Eigen::Index>(kMinBandPoints)) {
      const Vec3 mean = patch->points.colwise().mean().transpose();
      Mat3 spread = Mat3::Zero();
      for (Eigen::Index i = 0; i < patch->points.rows(); ++i) {
        const Vec3 d = patch->points.row(i).transpose() - mean;
        spread += d * d.transpose();
      }
      const Eigen::SelfAdjointEigenSolver<Mat3> es(spread);
      if (es.info() == Eigen::Success && es.eigenvalues()(0) >= 0.0 &&
          std::sqrt(es.eigenvalues()(0)) <= kFlatPatchTol * std::sqrt(es.eigenvalues()(1))) {
        const Vec3 normal = es.eigenvectors().col(0).normalized();
        if (std::abs(normal.dot(out.axis)) >= std::cos(kPatchSnapDeg * kPi / 180.0)) out.axis = canonical(normal);
      }
    }
    out.score = found->score;
    out.wrong = found->wrong;
    out.wall_share = wall_share(*child_band, out.axis);
    out.other_wall_share = wall_share(*parent_band, out.axis);
    out.from_parent = parent_side;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<InterfaceAxis> interface_axis(MeshRef child, MeshRef parent, BandEvidence evidence) {
  // A long part's band reaches along its sides, which need not be round
  // about the joint: a narrower band is tried when the first finds nothing.
  for (const double scale : kBandScales)
    if (auto found = interface_axis_at(child, parent, scale, evidence)) return found;
  return std::nullopt;
}

}  // namespace kinemora::joints
