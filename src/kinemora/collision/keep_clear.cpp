#include "kinemora/collision/keep_clear.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <Eigen/Eigenvalues>

#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/plane_cut.hpp"

namespace kinemora::collision {

namespace {

// Tries of a cut, those through a point given up included, per cut allowed.
constexpr std::size_t kTriesPerCut = 4;
// A point this fraction of the allowance from a half's hull, or nearer,
// lies on it: rounding of a point the cut passes through.
constexpr double kOnCut = 1e-6;

using geometry::Points;
using geometry::TriMesh;
using geometry::Vec3;

struct FacePlanes {
  Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor> normals;
  Eigen::VectorXd offsets;
};

FacePlanes planes_of(const TriMesh& hull) {
  FacePlanes out;
  out.normals.resize(hull.faces.rows(), 3);
  out.offsets.resize(hull.faces.rows());
  Eigen::Index kept = 0;
  for (Eigen::Index f = 0; f < hull.faces.rows(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 b = hull.vertices.row(hull.faces(f, 1)).transpose();
    const Vec3 c = hull.vertices.row(hull.faces(f, 2)).transpose();
    const Vec3 n = (b - a).cross(c - a);
    const double len = n.norm();
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    out.normals.row(kept) = (n / len).transpose();
    out.offsets[kept] = (n / len).dot(a);
    ++kept;
  }
  out.normals.conservativeResize(kept, 3);
  out.offsets.conservativeResize(kept);
  return out;
}

// Depth of each point inside the hull: the least distance to a face plane,
// negative outside.
Eigen::VectorXd depths(const FacePlanes& planes, const Points& points) {
  Eigen::VectorXd out = Eigen::VectorXd::Constant(points.rows(), -std::numeric_limits<double>::infinity());
  if (planes.normals.rows() == 0) return out;
  for (Eigen::Index i = 0; i < points.rows(); ++i)
    out[i] = (planes.offsets - planes.normals * points.row(i).transpose()).minCoeff();
  return out;
}

// The principal axes of a surface's vertices, largest spread first.
std::array<Vec3, 3> principal_axes(const TriMesh& surface) {
  const Vec3 mean = surface.vertices.colwise().mean().transpose();
  const Eigen::MatrixXd centred = surface.vertices.rowwise() - mean.transpose();
  const Eigen::Matrix3d cov = centred.transpose() * centred;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
  return {Vec3(solver.eigenvectors().col(2)), Vec3(solver.eigenvectors().col(1)), Vec3(solver.eigenvectors().col(0))};
}

struct Piece {
  TriMesh surface;
  TriMesh hull;
  double depth = -std::numeric_limits<double>::infinity();  // deepest counted point
  Eigen::Index deepest = -1;
};

void measure(Piece& piece, const Points& points) {
  const Eigen::VectorXd d = depths(planes_of(piece.hull), points);
  piece.depth = -std::numeric_limits<double>::infinity();
  piece.deepest = -1;
  for (Eigen::Index i = 0; i < d.size(); ++i)
    if (d[i] > piece.depth) {
      piece.depth = d[i];
      piece.deepest = i;
    }
}

std::optional<Piece> hulled(TriMesh surface, const Points& points) {
  if (surface.num_vertices() < 4) return std::nullopt;
  geometry::HullResult hull = geometry::convex_hull(surface);
  if (!hull.ok()) return std::nullopt;
  Piece piece{std::move(surface), std::move(hull.mesh)};
  measure(piece, points);
  return piece;
}

// The best cut of a piece through its deepest counted point, or none.
std::optional<std::pair<Piece, Piece>> best_cut(const Piece& piece, const Points& points, double scale) {
  const Vec3 at = points.row(piece.deepest).transpose();
  std::optional<std::pair<Piece, Piece>> best;
  double best_depth = std::numeric_limits<double>::infinity(), best_volume = best_depth;
  // Square to the piece's principal axes, and along the hull face the point
  // lies nearest, which slices off the lobe that closes over it.
  std::vector<Vec3> normals;
  for (const Vec3& axis : principal_axes(piece.surface)) normals.push_back(axis);
  const FacePlanes planes = planes_of(piece.hull);
  if (planes.normals.rows() > 0) {
    Eigen::Index nearest = 0;
    (planes.offsets - planes.normals * at).minCoeff(&nearest);
    normals.push_back(planes.normals.row(nearest).transpose());
  }
  for (const Vec3& axis : normals) {
    geometry::PlaneSplit split;
    try {
      split = geometry::split_by_plane(piece.surface, {at, axis});
    } catch (const std::exception&) {
      continue;
    }
    auto below = hulled(std::move(split.below), points);
    auto above = hulled(std::move(split.above), points);
    if (!below || !above) continue;
    // The point lies on the cut; it is clear only where it stands outside
    // both halves' outlines there too, not on a cap that spans it.
    const Points point = at.transpose();
    if (deepest_inside(below->hull, point) > -kOnCut * scale || deepest_inside(above->hull, point) > -kOnCut * scale)
      continue;
    const double depth = std::max(below->depth, above->depth);
    const double volume =
        std::abs(geometry::signed_volume(below->hull)) + std::abs(geometry::signed_volume(above->hull));
    if (depth < best_depth || (depth == best_depth && volume < best_volume)) {
      best_depth = depth;
      best_volume = volume;
      best.emplace(std::move(*below), std::move(*above));
    }
  }
  return best;
}

}  // namespace

double deepest_inside(const TriMesh& hull, const Points& points) {
  const Eigen::VectorXd d = depths(planes_of(hull), points);
  return d.size() == 0 ? -std::numeric_limits<double>::infinity() : d.maxCoeff();
}

std::vector<TriMesh> clear_of(const TriMesh& body, const TriMesh& hull, const Points& points, double allowance,
                              std::size_t max_cuts) {
  // Only points deep inside the hull count.
  const Eigen::VectorXd d = depths(planes_of(hull), points);
  std::vector<Eigen::Index> counted;
  for (Eigen::Index i = 0; i < points.rows(); ++i)
    if (d[i] > allowance) counted.push_back(i);
  if (counted.empty() || max_cuts == 0) return {hull};
  Points against(static_cast<Eigen::Index>(counted.size()), 3);
  for (std::size_t i = 0; i < counted.size(); ++i) against.row(static_cast<Eigen::Index>(i)) = points.row(counted[i]);

  std::vector<Piece> pieces;
  {
    Piece whole{body, hull};
    measure(whole, against);
    pieces.push_back(std::move(whole));
  }
  // A point no cut through it clears (inside the body's own solid, whose
  // section spans it, or in a pocket no plane through it opens) is given
  // up, and the search goes on with the rest; each try costs a cut's work,
  // so tries are bounded too.
  std::size_t cuts = 0;
  for (std::size_t tries = 0; cuts < max_cuts && tries < kTriesPerCut * max_cuts; ++tries) {
    std::size_t worst = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (pieces[i].depth > allowance && (worst == pieces.size() || pieces[i].depth > pieces[worst].depth)) worst = i;
    if (worst == pieces.size()) break;
    auto cut = best_cut(pieces[worst], against, allowance);
    if (!cut) {
      const Eigen::Index gone = pieces[worst].deepest;
      const Eigen::Index rest = against.rows() - gone - 1;
      against.middleRows(gone, rest) = against.bottomRows(rest).eval();
      against.conservativeResize(against.rows() - 1, 3);
      for (auto& p : pieces) measure(p, against);
      continue;
    }
    pieces[worst] = std::move(cut->first);
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(worst) + 1, std::move(cut->second));
    ++cuts;
  }
  std::vector<TriMesh> out;
  out.reserve(pieces.size());
  for (auto& p : pieces) out.push_back(std::move(p.hull));
  return out;
}

}  // namespace kinemora::collision
