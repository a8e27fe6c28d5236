#include "kinemora/geometry/voxel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {

namespace {

// Half the side of a cell in grid units, widened a little so that a face
// lying exactly on a cell boundary marks the cells on both sides rather than
// slipping between them through rounding.
constexpr double kHalf = 0.5 + 1e-9;

// Whether a triangle (corners relative to the cell centre) touches the
// cube [-kHalf, kHalf]^3.
bool triangle_touches_cell(const std::array<Vec3, 3>& v) {
  return triangle_meets_box(v[0], v[1], v[2], Vec3::Constant(kHalf));
}

}  // namespace

Points VoxelGrid::centers() const {
  Points out(count, 3);
  Eigen::Index row = 0;
  for (int i = 0; i < shape.x(); ++i) {
    for (int j = 0; j < shape.y(); ++j) {
      for (int k = 0; k < shape.z(); ++k) {
        if (occupied(i, j, k)) out.row(row++) = (origin + pitch * Vec3(i, j, k)).transpose();
      }
    }
  }
  return out;
}

VoxelGrid voxelize(MeshRef mesh, double pitch, bool fill_interior, std::int64_t max_cells,
                   std::int64_t max_face_cells) {
  if (!(pitch > 0.0) || !std::isfinite(pitch)) {
    throw VoxelGridError("voxel pitch must be a positive finite number, got " + std::to_string(pitch));
  }
  VoxelGrid grid;
  grid.pitch = pitch;
  if (mesh.empty()) return grid;

  // Index range of the referenced vertices; the grid is laid on multiples of
  // the pitch.
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    for (int c = 0; c < 3; ++c) {
      const Vec3 p = mesh.vertices.row(mesh.faces(f, c));
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
    }
  }
  Vec3 first;
  double cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    first[a] = std::nearbyint(lo[a] / pitch);
    const double n = std::nearbyint(hi[a] / pitch) - first[a] + 1.0;
    if (!std::isfinite(n) || n > static_cast<double>(std::numeric_limits<int>::max())) {
      throw VoxelGridError("voxel grid of more than 2^31 cells along one axis at pitch " +
                           std::to_string(pitch));
    }
    cells *= n;
    grid.shape[a] = static_cast<int>(n);
  }
  if (cells > static_cast<double>(max_cells)) {
    throw VoxelGridError("voxel grid of " + std::to_string(static_cast<long long>(cells)) +
                         " cells exceeds the budget of " + std::to_string(max_cells));
  }
  grid.origin = first * pitch;

  // Surface: every cell a face touches. Coordinates in grid units, so cell
  // (i, j, k) is the cube of half-size 1/2 around (i, j, k). The cell range
  // of each face's bounding box is found first, so the work is known before
  // it is done.
  const Eigen::Vector3i last = grid.shape - Eigen::Vector3i::Ones();
  struct FaceCells {
    std::array<Vec3, 3> g;
    Eigen::Vector3i from, to;
  };
  const auto span_of = [&](Eigen::Index f) {
    FaceCells span;
    for (int c = 0; c < 3; ++c) span.g[c] = (Vec3(mesh.vertices.row(mesh.faces(f, c))) - grid.origin) / pitch;
    const Vec3 gmin = span.g[0].cwiseMin(span.g[1]).cwiseMin(span.g[2]);
    const Vec3 gmax = span.g[0].cwiseMax(span.g[1]).cwiseMax(span.g[2]);
    for (int a = 0; a < 3; ++a) {
      span.from[a] = std::clamp(static_cast<int>(std::ceil(gmin[a] - kHalf)), 0, last[a]);
      span.to[a] = std::clamp(static_cast<int>(std::floor(gmax[a] + kHalf)), 0, last[a]);
    }
    return span;
  };
  double face_cells = 0.0;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const FaceCells span = span_of(f);
    double covered = 1.0;
    for (int a = 0; a < 3; ++a) covered *= std::max(0, span.to[a] - span.from[a] + 1);
    face_cells += covered;
  }
  if (face_cells > static_cast<double>(max_face_cells)) {
    throw VoxelGridError("voxel faces cover " + std::to_string(static_cast<long long>(face_cells)) +
                         " cells, past the budget of " + std::to_string(max_face_cells));
  }
  const std::int64_t total = static_cast<std::int64_t>(cells);
  grid.filled.assign(static_cast<std::size_t>(total), 0);
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const FaceCells span = span_of(f);
    const std::array<Vec3, 3>& g = span.g;
    const Eigen::Vector3i& from = span.from;
    const Eigen::Vector3i& to = span.to;
    for (int i = from.x(); i <= to.x(); ++i) {
      for (int j = from.y(); j <= to.y(); ++j) {
        for (int k = from.z(); k <= to.z(); ++k) {
          auto& cell = grid.filled[static_cast<std::size_t>(grid.index(i, j, k))];
          if (cell) continue;
          const Vec3 centre(i, j, k);
          if (triangle_touches_cell({g[0] - centre, g[1] - centre, g[2] - centre})) cell = 1;
        }
      }
    }
  }

  if (fill_interior) {
    // Flood the empty cells reachable from a one-cell border around the
    // grid; whatever stays unreached is inside.
    const Eigen::Vector3i padded = grid.shape + Eigen::Vector3i::Constant(2);
    const std::int64_t py = padded.y(), pz = padded.z();
    std::vector<std::uint8_t> outside(static_cast<std::size_t>(std::int64_t{padded.x()} * py * pz), 0);
    auto blocked = [&](int i, int j, int k) {  // padded coordinates
      if (i == 0 || j == 0 || k == 0 || i == padded.x() - 1 || j == padded.y() - 1 || k == padded.z() - 1) {
        return false;
      }
      return grid.occupied(i - 1, j - 1, k - 1);
    };
    std::vector<std::array<int, 3>> stack = {{0, 0, 0}};
    outside[0] = 1;
    static constexpr std::array<std::array<int, 3>, 6> kSteps = {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    while (!stack.empty()) {
      const auto [i, j, k] = stack.back();
      stack.pop_back();
      for (const auto& s : kSteps) {
        const int a = i + s[0], b = j + s[1], c = k + s[2];
        if (a < 0 || b < 0 || c < 0 || a >= padded.x() || b >= padded.y() || c >= padded.z()) continue;
        auto& seen = outside[static_cast<std::size_t>((a * py + b) * pz + c)];
        if (seen || blocked(a, b, c)) continue;
        seen = 1;
        stack.push_back({a, b, c});
      }
    }
    for (int i = 0; i < grid.shape.x(); ++i) {
      for (int j = 0; j < grid.shape.y(); ++j) {
        for (int k = 0; k < grid.shape.z(); ++k) {
          if (!outside[static_cast<std::size_t>(((i + 1) * py + (j + 1)) * pz + (k + 1))]) {
            grid.filled[static_cast<std::size_t>(grid.index(i, j, k))] = 1;
          }
        }
      }
    }
  }

  grid.count = std::count(grid.filled.begin(), grid.filled.end(), std::uint8_t{1});
  return grid;
}

}  // namespace kinemora::geometry
