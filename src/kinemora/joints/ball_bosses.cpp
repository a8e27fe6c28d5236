#include "kinemora/joints/ball_bosses.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/turned_joints.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;

struct Facet {
  Vec3 mid, normal;
  double area = 0.0;
};

std::vector<Facet> facets_of(geometry::MeshRef mesh) {
  std::vector<Facet> out;
  out.reserve(static_cast<std::size_t>(mesh.faces.rows()));
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 n = (b - a).cross(c - a);
    const double twice = n.norm();
    if (!(twice > 0.0) || !std::isfinite(twice)) continue;
    out.push_back({(a + b + c) / 3.0, n / twice, 0.5 * twice});
  }
  return out;
}

// The point nearest every seed facet's normal line, weighted by area: the
// centre a round surface's normals meet at. None where the normals turn too
// little to fix a point (a flat or a cylinder's strip).
std::optional<Vec3> normals_meet(const std::vector<Facet>& seeds) {
  Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
  Vec3 b = Vec3::Zero();
  for (const Facet& f : seeds) {
    const Eigen::Matrix3d across = Eigen::Matrix3d::Identity() - f.normal * f.normal.transpose();
    a += f.area * across;
    b += f.area * across * f.mid;
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(a);
  if (eig.info() != Eigen::Success) return std::nullopt;
  const double least = eig.eigenvalues()(0), most = eig.eigenvalues()(2);
  if (!(most > 0.0) || least < kBossedNormalsTurn * most) return std::nullopt;
  return Vec3(a.ldlt().solve(b));
}

// The line a surface of revolution is meshed round: each ring of it is a
// chain of edges square to the line, so two edges of one ring meeting at a
// vertex span a plane square to it, and their cross product lies along it.
// Every vertex within `reach` of `centre` votes with each pair of its edges
// (neither nearly along the other) for the line along their cross product;
// the votes are binned on a grid of directions kBossedVoteDeg apart and the
// bin whose neighbourhood (itself and the eight about it) holds most wins,
// its line the mean of its votes. The rival: the most any neighbourhood at
// least kBossedApartDeg from it holds.
struct RingLine {
  Vec3 axis;
  double votes = 0.0, rival = 0.0;
};

std::optional<RingLine> ring_line(geometry::MeshRef part, const Vec3& centre, double reach) {
  const auto& v = part.vertices;
  const Eigen::Index n = v.rows();
  std::vector<std::vector<Eigen::Index>> around(static_cast<std::size_t>(n));
  const auto near = [&](Eigen::Index i) { return (Vec3(v.row(i).transpose()) - centre).norm() <= reach; };
  std::vector<char> in(static_cast<std::size_t>(n), 0);
  for (Eigen::Index i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = near(i) ? 1 : 0;
  for (Eigen::Index f = 0; f < part.faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const Eigen::Index a = part.faces(f, k), b = part.faces(f, (k + 1) % 3);
      if (in[static_cast<std::size_t>(a)]) around[static_cast<std::size_t>(a)].push_back(b);
      if (in[static_cast<std::size_t>(b)]) around[static_cast<std::size_t>(b)].push_back(a);
    }
  const double step = kBossedVoteDeg * std::numbers::pi / 180.0;
  const int rows = static_cast<int>(std::ceil(0.5 * std::numbers::pi / step)) + 1;
  const int cols = static_cast<int>(std::ceil(2.0 * std::numbers::pi / step));
  std::vector<double> count(static_cast<std::size_t>(rows * cols), 0.0);
  std::vector<Vec3> sum(static_cast<std::size_t>(rows * cols), Vec3::Zero());
  const double least_sin = std::sin(kBossedEdgeTurnDeg * std::numbers::pi / 180.0);
  const auto cell_of = [&](const Vec3& u, int& r, int& c) {
    r = std::min(rows - 1, static_cast<int>(std::acos(std::clamp(u.z(), -1.0, 1.0)) / step));
    double phi = std::atan2(u.y(), u.x());
    if (phi < 0.0) phi += 2.0 * std::numbers::pi;
    c = std::min(cols - 1, static_cast<int>(phi / step));
  };
  for (Eigen::Index i = 0; i < n; ++i) {
    auto& ring = around[static_cast<std::size_t>(i)];
    if (ring.size() < 2) continue;
    std::sort(ring.begin(), ring.end());
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    const Vec3 p = v.row(i).transpose();
    for (std::size_t a = 0; a < ring.size(); ++a)
      for (std::size_t b = a + 1; b < ring.size(); ++b) {
        const Vec3 ea = Vec3(v.row(ring[a]).transpose()) - p, eb = Vec3(v.row(ring[b]).transpose()) - p;
        Vec3 u = ea.cross(eb);
        if (!(u.norm() > least_sin * ea.norm() * eb.norm())) continue;
        u = u.normalized();
        if (u.z() < 0.0) u = -u;
        int r = 0, c = 0;
        cell_of(u, r, c);
        const std::size_t at = static_cast<std::size_t>(r * cols + c);
        count[at] += 1.0;
        sum[at] += u;
      }
  }
  // A neighbourhood: the cells about (r, c), across the pole and the seam.
  const auto hood = [&](int r, int c, Vec3* mean) {
    double total = 0.0;
    Vec3 s = Vec3::Zero();
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        const int rr = r + dr;
        if (rr < 0 || rr >= rows) continue;
        const int cc = ((c + dc) % cols + cols) % cols;
        const std::size_t at = static_cast<std::size_t>(rr * cols + cc);
        total += count[at];
        s += sum[at];
      }
    if (mean) *mean = s;
    return total;
  };
  double top = 0.0;
  int best_r = -1, best_c = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double h = hood(r, c, nullptr);
      if (h > top) top = h, best_r = r, best_c = c;
    }
  if (best_r < 0) return std::nullopt;
  Vec3 mean;
  hood(best_r, best_c, &mean);
  if (!(mean.norm() > 0.0)) return std::nullopt;
  RingLine out{mean.normalized(), top, 0.0};
  const double apart_cos = std::cos(kBossedApartDeg * std::numbers::pi / 180.0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const std::size_t at = static_cast<std::size_t>(r * cols + c);
      if (!(count[at] > 0.0) || std::abs(sum[at].normalized().dot(out.axis)) >= apart_cos) continue;
      out.rival = std::max(out.rival, hood(r, c, nullptr));
    }
  return out;
}

}  // namespace

std::optional<BossedBall> bossed_ball(geometry::MeshRef ball_part, geometry::MeshRef other, const Vec3& contact) {
  const std::vector<Facet> facets = facets_of(ball_part);
  const double diag = geometry::box_diagonal(ball_part.vertices);
  if (facets.empty() || !(diag > 0.0)) return std::nullopt;
  for (const double seed_share : kBossedSeedShares) {
    std::vector<Facet> seeds;
    for (const Facet& f : facets)
      if ((f.mid - contact).norm() <= seed_share * diag) seeds.push_back(f);
    if (seeds.size() < kBossedMinSeeds) continue;
    auto centre = normals_meet(seeds);
    if (!centre) continue;
    const auto mean_distance = [&](const std::vector<Facet>& of) {
      double sum = 0.0, weight = 0.0;
      for (const Facet& f : of) sum += f.area * (f.mid - *centre).norm(), weight += f.area;
      return sum / weight;
    };
    double radius = mean_distance(seeds);
    // Fitted again on the whole shell the first fit finds, its facets square
    // to the lines from the centre: the few round the contact may include a
    // boss's side or a rim, which a ball's other facets outweigh.
    for (int fit = 0; fit < kBossedRefits && centre; ++fit) {
      std::vector<Facet> shell_facets;
      for (const Facet& f : facets) {
        const Vec3 off = f.mid - *centre;
        const double d = off.norm();
        if (d > 0.0 && std::abs(d - radius) <= kBossedBand * radius &&
            std::abs(f.normal.dot(off / d)) >= kBossedRadialCos)
          shell_facets.push_back(f);
      }
      if (shell_facets.size() < kBossedMinSeeds) break;
      const auto again = normals_meet(shell_facets);
      if (!again) break;
      centre = again;
      radius = mean_distance(shell_facets);
    }
    // The shell: the ball part's surface within reach of the centre at the radius.
    double near = 0.0, shell = 0.0, reach = 0.0;
    for (const Facet& f : facets) {
      const Vec3 off = f.mid - *centre;
      const double d = off.norm();
      reach = std::max(reach, d);
      if (d > kBossedReach * radius) continue;
      near += f.area;
      if (std::abs(d - radius) <= kBossedBand * radius && std::abs(f.normal.dot(off / d)) >= kBossedRadialCos)
        shell += f.area;
    }
    const double sphere = 4.0 * std::numbers::pi * radius * radius;
    if (!(near > 0.0) || shell < kBossedShellShare * near || shell < kBossedCover * sphere) continue;
    if (reach < kBossedLimbReach * radius) continue;
    // The other part's socket: its surface near the ball concentric with it.
    double other_near = 0.0, socket = 0.0;
    for (const Facet& f : facets_of(other)) {
      const Vec3 off = f.mid - *centre;
      const double d = off.norm();
      if (d > kBossedSocketReach * radius) continue;
      other_near += f.area;
      if (d >= radius * (1.0 - kBossedBand) && std::abs(f.normal.dot(off / d)) >= kBossedRadialCos) socket += f.area;
    }
    if (!(other_near > 0.0) || socket < kBossedSocketShare * other_near || socket < kBossedSocketCover * sphere)
      continue;
    const auto line = ring_line(ball_part, *centre, kBossedReach * radius);
    if (!line || line->votes < kBossedRoundOver * line->rival) continue;
    const Vec3 best = line->axis;
    // A bearing line: the ball part stands at both of its poles (a boss
    // each side), and it is not the part's own length (a limb round about
    // its length is its shape, not a bearing).
    if (along_part_length(ball_part, best)) continue;
    bool ahead = false, behind = false;
    for (Eigen::Index r = 0; r < ball_part.vertices.rows(); ++r) {
      const Vec3 v = Vec3(ball_part.vertices.row(r).transpose()) - *centre;
      if (v.norm() > kBossedReach * radius) continue;
      const double along = v.dot(best), off = (v - along * best).norm();
      if (off > kBossedInner * radius || std::abs(along) < kBossedPole * radius) continue;
      (along > 0.0 ? ahead : behind) = true;
    }
    if (!ahead || !behind) continue;
    return BossedBall{*centre, geometry::canonical_sign(best), radius};
  }
  return std::nullopt;
}

namespace {

// A line read from the pair's contact band, or copied from a like pair's.
bool band_line(const JointPrediction& j) {
  if (j.kind != JointKind::REVOLUTE || j.is_loop || !j.axis) return false;
  const auto from = [&](std::string_view source) { return j.source.starts_with(source); };
  return std::any_of(kBossedBandSources.begin(), kBossedBandSources.end(), from);
}

}  // namespace

std::size_t turn_on_bossed_balls(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::optional<JointPrediction>> turned(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    std::optional<PartPair> pair = default_fixed_pair(j, lookup);
    const bool reread = !pair && band_line(j);
    if (reread) {
      const AssemblyPart* parent = lookup.find(j.parent);
      const AssemblyPart* child = lookup.find(j.child);
      if (parent != nullptr && child != nullptr && parent != child) pair = PartPair{parent, child};
    }
    // A pair without triangles shows no ball, so the meshed pairs alone are read.
    if (!pair || !pair->meshed()) return;
    const Vec3 contact(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const geometry::MeshRef cm(pair->child->mesh.vertices, pair->child->mesh.faces);
    const geometry::MeshRef pm(pair->parent->mesh.vertices, pair->parent->mesh.faces);
    auto ball = bossed_ball(cm, pm, contact);
    bool child_ball = true;
    if (!ball) {
      ball = bossed_ball(pm, cm, contact);
      child_ball = false;
    }
    if (!ball) return;
    // The band of a ball in its concentric socket is round about every line
    // through the centre, so the line it gave is one of them at random (it
    // moves as the limb is posed); the ball's own rings name the bearing. A
    // band line along the bearing stands as read, and so does one that
    // misses the ball (no line of its band, but a ring about a line of its
    // own) or one the socket is itself turned round (a bearing housing about
    // that line, not a cap holding the ball alike about every line).
    if (reread) {
      const Vec3 read = Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).normalized();
      if (std::abs(read.dot(ball->axis)) >= std::cos(kBossedVoteDeg * std::numbers::pi / 180.0)) return;
      const Vec3 off = ball->centre - contact;
      if ((off - off.dot(read) * read).norm() > ball->radius) return;
      const auto socket = ring_line(child_ball ? pm : cm, ball->centre, kBossedSocketReach * ball->radius);
      if (socket && socket->votes >= kBossedRoundOver * socket->rival &&
          std::abs(read.dot(socket->axis)) >= std::cos(kBossedApartDeg * std::numbers::pi / 180.0))
        return;
    }
    char why[200];
    std::snprintf(why, sizeof why,
                  "turns about the line its ball end (radius %.0f mm) is turned round, in a socket of the other part "
                  "concentric with it",
                  ball->radius * 1000.0);
    JointPrediction hinge = j;
    turn_revolute(hinge, ball->axis, ball->centre, kBallBossesConfidence, kSourceBallBosses, std::string(why),
                  Actuation::Kept);
    turned[i] = std::move(hinge);
  });
  return write_turned(turned, joints);
}

}  // namespace kinemora::joints
