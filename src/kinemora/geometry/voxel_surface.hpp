#pragma once
// The closed surface around the occupied cells of a voxel grid.
//
// The occupancy is read as a field sampled at the cell centres (1 occupied,
// 0 empty, and 0 in a one-cell border around the grid) and its 0.5 level is
// extracted by marching cubes, each cube split into six tetrahedra around
// its main diagonal: that split has no ambiguous case, so neighbouring cubes
// always agree and the surface is a closed 2-manifold, one shell per
// face-or-edge-connected group of cells (plus inner shells around enclosed
// empty space). Vertices lie at the midpoints of lattice edges and are
// shared; faces are wound outward. The surface is placed in the grid's
// frame (cell (i, j, k) centred at origin + pitch * (i, j, k)), so it lies
// about half a cell inside the occupied cells' outer faces.
// A grid with no occupied cell gives an empty mesh. Deterministic.
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/voxel.hpp"

namespace kinemora::geometry {

TriMesh voxel_surface(const VoxelGrid& grid);

}  // namespace kinemora::geometry
