/*
 * Works on sets of grid cells rather than on triangles: the mesh is cleaned and voxelised once,
 * and from then on a piece is a sorted list of cell indices whose hull and depth make_piece
 * derives. The main loop takes the deepest piece, lets best_cut divide its cells, regroups the
 * halves with connected_groups and measures the results again. The grid does not change once it is
 * filled, so a cell index means the same place in every step. Merging comes last and needs only
 * the hulls, not the cells.
 */
#include "kinemora/collision/convex_decomposition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include <Eigen/Geometry>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/voxel.hpp"

namespace kinemora::collision {

namespace {

using geometry::TriMesh;
using geometry::Vec3;

// Cells across the longest extent of the solid: bounds both the cost (at
// most kResolution^3 cells) and the smallest concavity that can be seen.
constexpr int kResolution = 32;
// Split planes tried per axis of a piece's cell box.
constexpr int kPlanesPerAxis = 12;

// The sign of the signed volume follows the winding of the faces, so it is dropped.
double hull_volume(const TriMesh& hull) { return std::abs(geometry::signed_volume(hull)); }

geometry::Points stack_vertices(const TriMesh& a, const TriMesh& b) {
  geometry::Points p(a.vertices.rows() + b.vertices.rows(), 3);
  p << a.vertices, b.vertices;
  return p;
}

// Points that span no hull give an empty mesh rather than an error, and callers test for it with
// empty().
TriMesh hull_of_points(const geometry::Points& pts) {
  auto result = geometry::convex_hull(pts);
  if (!result.ok()) return {};
  return std::move(result.mesh);
}

// The filled voxel grid of the solid and the pieces carved out of it.
struct Grid {
  // The origin is the centre of cell (0, 0, 0), not its corner: corner() steps back half a cell
  // from it, while concavity_depth uses it directly for cell centres.
  geometry::VoxelGrid voxels;
  int nx = 0, ny = 0, nz = 0;
  // x varies slowest and z fastest, and cell() is the exact inverse. With ny = 4 and nz = 5, cell
  // (2, 3, 1) has index (2 * 4 + 3) * 5 + 1 = 56, and 56 gives back k = 1, j = 3, i = 2. The
  // product is widened first so that it is not computed in int.
  std::int64_t at(int i, int j, int k) const { return (static_cast<std::int64_t>(i) * ny + j) * nz + k; }
  std::array<int, 3> cell(std::int64_t index) const {
    const int k = static_cast<int>(index % nz);
    const int j = static_cast<int>((index / nz) % ny);
    const int i = static_cast<int>(index / (static_cast<std::int64_t>(nz) * ny));
    return {i, j, k};
  }
  // Corner (grid point) of cell (i, j, k) plus the offsets 0/1.
  Vec3 corner(int i, int j, int k) const {
    return voxels.origin + voxels.pitch * (Vec3(i, j, k) - Vec3::Constant(0.5));
  }
};

// The hull and both measures belong to exactly these cells, so a changed cell list needs a new
// piece from make_piece.
struct Piece {
  std::vector<std::int64_t> cells;  // ascending grid indices
  TriMesh hull;                     // hull of the cells' cubes
  double waste = 0.0;               // hull volume not filled by cells
  double depth = 0.0;               // deepest empty point of the hull, metres
};

// Hull of the union of the cubes of `cells`. Along each x row only the first
// and last cube can reach the hull, so only their outer faces' corners count.
TriMesh cells_hull(const Grid& g, const std::vector<std::int64_t>& cells) {
  // Each (y, z) row keeps its lowest and highest x index. A highest index of -1 marks a row
  // without cells, which the loop below skips.
  std::vector<std::pair<int, int>> row(static_cast<std::size_t>(g.ny) * g.nz, {std::numeric_limits<int>::max(), -1});
  for (auto c : cells) {
    const auto [i, j, k] = g.cell(c);
    auto& r = row[static_cast<std::size_t>(j) * g.nz + k];
    r.first = std::min(r.first, i);
    r.second = std::max(r.second, i);
  }
  std::vector<Vec3> pts;
  for (int j = 0; j < g.ny; ++j) {
    for (int k = 0; k < g.nz; ++k) {
      const auto& r = row[static_cast<std::size_t>(j) * g.nz + k];
      if (r.second < 0) continue;
      for (int dj = 0; dj < 2; ++dj)
        for (int dk = 0; dk < 2; ++dk) {
          // A corner index names the low side of a cell, hence the + 1 at the far end: a row
          // filled from x = 2 to 5 gives corners at x = 2 and x = 6.
          pts.push_back(g.corner(r.first, j + dj, k + dk));
          pts.push_back(g.corner(r.second + 1, j + dj, k + dk));
        }
    }
  }
  geometry::Points p(static_cast<Eigen::Index>(pts.size()), 3);
  for (std::size_t i = 0; i < pts.size(); ++i) p.row(static_cast<Eigen::Index>(i)) = pts[i].transpose();
  return hull_of_points(p);
}

// Three cells in an L have a hull of 3.5 cubes, so the waste is half a cube. The clamp absorbs
// rounding where the cells fill their hull exactly and the difference could fall just below zero.
double cells_waste(const Grid& g, const std::vector<std::int64_t>& cells, const TriMesh& hull) {
  const double cube = std::pow(g.voxels.pitch, 3);
  return std::max(0.0, hull_volume(hull) - static_cast<double>(cells.size()) * cube);
}

// The inclusive cell-index box of a piece's cells.
std::pair<std::array<int, 3>, std::array<int, 3>> cell_bounds(const Grid& g, const Piece& piece) {
  std::array<int, 3> lo{g.nx, g.ny, g.nz}, hi{-1, -1, -1};
  for (auto c : piece.cells) {
    const auto ijk = g.cell(c);
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], ijk[a]);
      hi[a] = std::max(hi[a], ijk[a]);
    }
  }
  return {lo, hi};
}

// The largest distance from an empty cell centre inside the piece's hull to
// the nearest cell of the piece (chessboard metric over cells), in metres.
double concavity_depth(const Grid& g, const Piece& piece) {
  if (piece.hull.empty()) return 0.0;
  const auto [lo, hi] = cell_bounds(g, piece);
  const int sx = hi[0] - lo[0] + 1, sy = hi[1] - lo[1] + 1, sz = hi[2] - lo[2] + 1;
  // Distances are kept only for the piece's own cell box. A shortest path of chessboard steps
  // between two cells of a box never has to leave it, so the restriction does not lengthen any
  // distance.
  auto local = [&](int i, int j, int k) { return (static_cast<std::size_t>(i) * sy + j) * sz + k; };
  // All cells of the piece enter the queue at distance 0, so breadth-first order gives an empty
  // cell its distance to the nearest of them on the first visit, and it is never revisited. Cells
  // of other pieces count as empty here.
  std::vector<int> dist(static_cast<std::size_t>(sx) * sy * sz, -1);
  std::deque<std::array<int, 3>> queue;
  for (auto c : piece.cells) {
    const auto [i, j, k] = g.cell(c);
    dist[local(i - lo[0], j - lo[1], k - lo[2])] = 0;
    queue.push_back({i - lo[0], j - lo[1], k - lo[2]});
  }
  while (!queue.empty()) {
    const auto [i, j, k] = queue.front();
    queue.pop_front();
    const int d = dist[local(i, j, k)];
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj)
        for (int dk = -1; dk <= 1; ++dk) {
          const int a = i + di, b = j + dj, c = k + dk;
          if (a < 0 || b < 0 || c < 0 || a >= sx || b >= sy || c >= sz) continue;
          auto& slot = dist[local(a, b, c)];
          if (slot >= 0) continue;
          slot = d + 1;
          queue.push_back({a, b, c});
        }
  }
  // Outward face planes of the hull.
  std::vector<std::pair<Vec3, double>> planes;
  const TriMesh& h = piece.hull;
  for (Eigen::Index f = 0; f < h.faces.rows(); ++f) {
    const Vec3 a = h.vertices.row(h.faces(f, 0)).transpose();
    const Vec3 b = h.vertices.row(h.faces(f, 1)).transpose();
    const Vec3 c = h.vertices.row(h.faces(f, 2)).transpose();
    const Vec3 n = (b - a).cross(c - a);
    // A triangle without area has no normal and would add a meaningless plane. The inside test
    // below relies on the normals pointing outward.
    if (n.norm() > 0) planes.emplace_back(n.normalized(), n.normalized().dot(a));
  }
  int deepest = 0;
  for (int i = 0; i < sx; ++i)
    for (int j = 0; j < sy; ++j)
      for (int k = 0; k < sz; ++k) {
        const int d = dist[local(i, j, k)];
        // The cheap test comes first: only a cell deeper than the best so far is worth checking
        // against the planes. The piece's own cells, at distance 0, never get past it.
        if (d <= deepest) continue;
        const Vec3 p = g.voxels.origin + g.voxels.pitch * Vec3(i + lo[0], j + lo[1], k + lo[2]);
        bool inside = true;
        for (const auto& [n, off] : planes)
          if (n.dot(p) > off + 1e-12) {
            inside = false;
            break;
          }
        if (inside) deepest = d;
      }
  // Steps become metres here. In a straight channel three cells wide and three deep the middle
  // cells are two steps from the walls, so a pitch of 0.01 gives a depth of 0.02.
  return deepest * g.voxels.pitch;
}

// The hull must be set before the two measures that read it. Without a hull both are 0, so the
// piece is never chosen for a cut.
Piece make_piece(const Grid& g, std::vector<std::int64_t> cells) {
  Piece p;
  p.cells = std::move(cells);
  p.hull = cells_hull(g, p.cells);
  p.waste = p.hull.empty() ? 0.0 : cells_waste(g, p.cells, p.hull);
  p.depth = concavity_depth(g, p);
  return p;
}

// Face-connected groups of the piece's cells, in order of their lowest cell.
std::vector<std::vector<std::int64_t>> connected_groups(const Grid& g, const std::vector<std::int64_t>& cells) {
  std::vector<int> label(g.voxels.filled.size(), -2);  // -2: not in piece
  // A label of -1 means in the piece but not reached yet. It becomes the group number at the
  // moment the cell is queued, so no cell is queued twice.
  for (auto c : cells) label[static_cast<std::size_t>(c)] = -1;
  std::vector<std::vector<std::int64_t>> groups;
  // Seeds are taken in list order, so the groups come out by lowest cell only if the cells are
  // ascending.
  for (auto seed : cells) {
    if (label[static_cast<std::size_t>(seed)] != -1) continue;
    const int id = static_cast<int>(groups.size());
    groups.emplace_back();
    std::deque<std::int64_t> queue{seed};
    label[static_cast<std::size_t>(seed)] = id;
    while (!queue.empty()) {
      const auto c = queue.front();
      queue.pop_front();
      groups.back().push_back(c);
      const auto [i, j, k] = g.cell(c);
      const int nb[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      for (const auto& d : nb) {
        const int a = i + d[0], b = j + d[1], cc = k + d[2];
        if (a < 0 || b < 0 || cc < 0 || a >= g.nx || b >= g.ny || cc >= g.nz) continue;
        const auto n = g.at(a, b, cc);
        if (label[static_cast<std::size_t>(n)] != -1) continue;
        label[static_cast<std::size_t>(n)] = id;
        queue.push_back(n);
      }
    }
    // The fill visits cells in breadth-first order; sorting restores the ascending order that
    // Piece and a later regrouping count on.
    std::sort(groups.back().begin(), groups.back().end());
  }
  return groups;
}

// The axis-aligned cut of a connected piece that leaves the least hull
// volume unfilled; ties go to the earlier axis (x, y, z), then lower plane.
std::optional<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> best_cut(const Grid& g,
                                                                                       const Piece& piece) {
  const auto [lo, hi] = cell_bounds(g, piece);
  double best = std::numeric_limits<double>::infinity();
  std::optional<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> out;
  for (int axis = 0; axis < 3; ++axis) {
    const int span = hi[axis] - lo[axis];  // planes between lo..hi
    if (span < 1) continue;
    const int count = std::min(span, kPlanesPerAxis);
    for (int s = 1; s <= count; ++s) {
      // Spreads the planes evenly over the span. From cell 0 to 31 there are 12 planes, the first
      // at 31 / 13, rounded to 2, and the last at 372 / 13, rounded to 29. With a span of 1 the
      // single plane falls at 0.5, which lround takes away from zero to 1, so a two-cell extent
      // can still be cut.
      const int plane = lo[axis] + static_cast<int>(std::lround(static_cast<double>(s) * span / (count + 1)));
      if (plane <= lo[axis] || plane > hi[axis]) continue;
      std::vector<std::int64_t> left, right;
      // The plane's number is the first cell index on the right side, which is why it must lie
      // above lo and may equal hi.
      for (auto c : piece.cells) (g.cell(c)[axis] < plane ? left : right).push_back(c);
      if (left.empty() || right.empty()) continue;
      const TriMesh hl = cells_hull(g, left), hr = cells_hull(g, right);
      const double waste = (hl.empty() ? 0.0 : cells_waste(g, left, hl)) + (hr.empty() ? 0.0 : cells_waste(g, right, hr));
      if (waste < best) {
        best = waste;
        out.emplace(std::move(left), std::move(right));
      }
    }
  }
  // A piece only one cell wide along all three axes has no plane to try and gives nothing.
  return out;
}

}  // namespace

// The volumes lie beside the pieces under the same index, so a hull is measured again only after a
// merge, and the two vectors must change together. A cap of 0 is raised to 1.
std::vector<TriMesh> merge_smallest_pieces(std::vector<TriMesh> pieces, std::size_t cap) {
  cap = std::max<std::size_t>(cap, 1);
  std::vector<double> volume(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) volume[i] = hull_volume(pieces[i]);
  while (pieces.size() > cap) {
    std::size_t small = 0;  // smallest; ties go to the earlier piece
    for (std::size_t i = 1; i < pieces.size(); ++i)
      if (volume[i] < volume[small]) small = i;
    // An index equal to the number of pieces means that no common hull was found. The smallest
    // piece is then erased unmerged, so each pass still removes exactly one piece and the loop
    // ends.
    std::size_t best = pieces.size();
    double best_growth = std::numeric_limits<double>::infinity();
    TriMesh best_hull;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      if (j == small) continue;
      TriMesh merged = hull_of_points(stack_vertices(pieces[small], pieces[j]));
      if (merged.empty()) continue;
      // Growth is the space the common hull takes in beyond the two pieces. Two unit cubes in line
      // with a gap of one unit have a common hull of 3, a growth of 1; touching face to face they
      // grow by 0 and are preferred.
      const double growth = hull_volume(merged) - volume[small] - volume[j];
      if (growth < best_growth) {
        best_growth = growth;
        best = j;
        best_hull = std::move(merged);
      }
    }
    // The merged hull is stored before the erase below, because removing the smallest piece shifts
    // the index of every later one, the chosen neighbour included.
    if (best != pieces.size()) {
      volume[best] = hull_volume(best_hull);
      pieces[best] = std::move(best_hull);
    }
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(small));
    volume.erase(volume.begin() + static_cast<std::ptrdiff_t>(small));
  }
  return pieces;
}

// A std::exception on the way ends in an empty list, the same answer as for a mesh that cannot be
// decomposed; generate_collision_meshes then falls back to a single hull.
std::vector<TriMesh> convex_decomposition(const TriMesh& mesh, const DecompositionParams& params) {
  try {
    const TriMesh work = geometry::clean_mesh(mesh);
    if (work.num_vertices() < 4 || work.num_faces() < 4) return {};
    const Vec3 extents = geometry::extents(work);
    const double diag = extents.norm();
    // Written as a negated comparison so that a NaN extent is turned away along with a zero one.
    if (!(extents.maxCoeff() > 0) || !std::isfinite(diag)) return {};
    Grid g;
    g.voxels = geometry::voxelize(work, extents.maxCoeff() / kResolution, true);
    g.nx = g.voxels.shape.x();
    g.ny = g.voxels.shape.y();
    g.nz = g.voxels.shape.z();
    std::vector<std::int64_t> all;
    for (std::size_t c = 0; c < g.voxels.filled.size(); ++c)
      if (g.voxels.filled[c]) all.push_back(static_cast<std::int64_t>(c));
    if (all.empty()) return {};

    const double threshold = std::isfinite(params.threshold) && params.threshold > 0 ? params.threshold : 0.05;
    // Depth grows in whole cells, so the limit acts in steps. A part 0.64 long has cells of 0.02;
    // with a diagonal of 0.9 and a threshold of 0.05 the limit is 0.045, so a depth of two cells
    // is accepted and three cells call for a cut.
    const double limit = threshold * diag;
    // Raised to 1 before the cast, since a negative cap would turn into a huge unsigned number.
    const auto cap = static_cast<std::size_t>(std::max(params.max_convex_hull, 1));

    std::vector<Piece> pieces;
    // Separate shells start as separate pieces and may already exceed the cap. The loop is then
    // skipped and only the merge at the end reduces them.
    for (auto& group : connected_groups(g, all)) pieces.push_back(make_piece(g, std::move(group)));
    while (pieces.size() < cap) {
      // Split the deepest concave piece (earliest on a tie).
      std::size_t worst = pieces.size();
      for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].depth > limit && (worst == pieces.size() || pieces[i].depth > pieces[worst].depth)) worst = i;
      if (worst == pieces.size()) break;
      auto cut = best_cut(g, pieces[worst]);
      if (!cut) {
        // A depth of 0 takes the piece out of the search; otherwise the loop would pick it again
        // without end.
        pieces[worst].depth = 0.0;  // a single row of cells: nothing to cut
        continue;
      }
      std::vector<Piece> parts;
      // One cut can leave more than two pieces: taking the base off a U leaves its arms
      // unconnected, and each becomes its own piece. The count can therefore pass the cap within a
      // single round.
      for (auto* half : {&cut->first, &cut->second})
        for (auto& group : connected_groups(g, *half)) parts.push_back(make_piece(g, std::move(group)));
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(worst));
      // The parts take the place of the piece they came from, which keeps the order that settles
      // ties and the order of the returned hulls.
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(worst), std::make_move_iterator(parts.begin()),
                    std::make_move_iterator(parts.end()));
    }
    std::vector<TriMesh> hulls;
    for (auto& p : pieces)
      if (!p.hull.empty()) hulls.push_back(std::move(p.hull));
    if (hulls.size() > cap) hulls = merge_smallest_pieces(std::move(hulls), cap);
    return hulls;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace kinemora::collision
