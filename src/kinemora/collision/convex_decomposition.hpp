#pragma once
// Approximate convex decomposition of one triangle mesh, with a hard cap on
// the number of pieces.
//
// Method: the cleaned mesh is voxelised solid at 32 cells across its longest
// extent; the cells are split into face-connected groups, then the piece
// whose hull holds the deepest empty region (the largest distance from an
// empty cell inside its hull to its nearest cell) is cut by the axis-aligned
// plane that leaves the least hull volume unfilled, until every piece's depth
// is at most `threshold` x the mesh's bounding-box diagonal or `max_pieces`
// pieces exist. Each piece is the convex hull of its cells' cubes, so the
// pieces together cover the whole solid (cells overhang the surface by up to
// one cell). Extra pieces (many separate shells) are merged smallest first
// into the neighbour whose common hull grows least.
//
// In:  a mesh (any winding; cleaned here, never changed), the concavity
//      threshold as a fraction of the bounding-box diagonal, the piece cap.
// Out: closed, outward-wound convex pieces ordered by their lowest cell
//      (x slowest); an empty list when the mesh has fewer than 4 vertices or
//      faces after cleaning, or no volume. Never throws for such input.
// Cost: bounded by the grid (at most 32^3 cells) and 12 cut planes per axis
// per cut; deterministic and free of shared state.
#include <cstddef>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::collision {

struct DecompositionParams {
  double threshold = 0.05;   // concavity depth, fraction of the bounding-box diagonal
  int max_convex_hull = 32;  // piece cap
};

std::vector<geometry::TriMesh> convex_decomposition(const geometry::TriMesh& mesh,
                                                    const DecompositionParams& params);

// Merges pieces smallest hull volume first into the neighbour whose merged
// hull grows least, until at most `cap` remain (cap >= 1). Survivors keep
// their order.
std::vector<geometry::TriMesh> merge_smallest_pieces(std::vector<geometry::TriMesh> pieces, std::size_t cap);

}  // namespace kinemora::collision
