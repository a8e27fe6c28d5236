#pragma once
// Voxelisation of a triangle surface, optionally filled solid.
//
// In:  a mesh, a cell size `pitch` (> 0, in the mesh's unit), whether to fill
//      the interior, and a cell budget.
// Out: a VoxelGrid of cubic cells whose centres lie on integer multiples of
//      the pitch. The grid spans the cells that hold the referenced vertices
//      (a vertex belongs to the cell whose centre is nearest, ties to even).
//      A cell is occupied when the closed cell touches a face (exact
//      triangle/box overlap, so the occupied shell has no gaps however large
//      the faces), and, with fill_interior, when it cannot be reached from
//      outside the grid through unoccupied cells sharing a face
//      (6-connected flood fill). So a surface with holes smaller than a cell
//      still fills, while a wide-open surface stays a shell. Occupied cells
//      cover the whole solid, so the voxel volume exceeds the true volume by
//      about half a cell on every side.
// Fails: VoxelGridError (std::invalid_argument) for a pitch that is not a
//      positive finite number, a grid of more than `max_cells` cells, or
//      faces whose bounding boxes together cover more than `max_face_cells`
//      cells (the cells tested against faces: a few large faces crossing a
//      fine grid would otherwise take minutes). Both are checked before any
//      cell is allocated.
//      A mesh without faces gives an empty grid (shape 0, count 0).
// Deterministic; no shared state.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

class VoxelGridError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct VoxelGrid {
  Vec3 origin = Vec3::Zero();  // centre of cell (0, 0, 0); cell (i, j, k) is at origin + pitch * (i, j, k)
  double pitch = 0.0;
  Eigen::Vector3i shape = Eigen::Vector3i::Zero();  // cells along x, y, z
  // One flag per cell, x slowest and z fastest: index (i * ny + j) * nz + k.
  std::vector<std::uint8_t> filled;
  std::int64_t count = 0;  // occupied cells

  std::int64_t index(int i, int j, int k) const {
    return (static_cast<std::int64_t>(i) * shape.y() + j) * shape.z() + k;
  }
  bool occupied(int i, int j, int k) const { return filled[static_cast<std::size_t>(index(i, j, k))] != 0; }
  // count * pitch^3.
  double volume() const { return static_cast<double>(count) * pitch * pitch * pitch; }
  // Centres of the occupied cells, one row each, in index order.
  Points centers() const;
};

// Default cell budget: 64 Mi cells (64 MiB of flags).
inline constexpr std::int64_t kDefaultMaxVoxelCells = std::int64_t{1} << 26;
// Default budget of face-cell tests: 1 Gi.
inline constexpr std::int64_t kDefaultMaxVoxelFaceCells = std::int64_t{1} << 30;

VoxelGrid voxelize(MeshRef mesh, double pitch, bool fill_interior = true,
                   std::int64_t max_cells = kDefaultMaxVoxelCells,
                   std::int64_t max_face_cells = kDefaultMaxVoxelFaceCells);

}  // namespace kinemora::geometry
