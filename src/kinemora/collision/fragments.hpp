#pragma once
// Over-segmentation of one fused mesh into convex fragments, the input of
// monolith segmentation and of its training sets (which must see fragments
// from the same distribution: SEG_COACD and the cap are the one definition).
//
// segmentation_fragments decimates a mesh with more than `max_faces` faces
// to at most `max_faces` (returning nothing when that cannot be reached:
// decomposing the full mesh could take hours), returns nothing when the
// working mesh has fewer than 4 vertices or faces, and otherwise decomposes
// it with SEG_COACD's threshold and piece cap. The threshold is a depth in
// units of half the mesh's longest extent (the shell seen in a box of side
// 2), not of its box diagonal: against the diagonal, an elongated shell such
// as an arm of several bodies came out in one or two fragments, too few to
// tell its bodies apart. Each fragment is a convex
// triangle mesh in the input's frame, in the decomposition's order; empty
// pieces are dropped. Any failure of the decomposition gives an empty list.
// The input is never changed. Safe on any thread.
#include <cstdint>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::collision {

// The decomposition settings of segmentation. Only threshold and
// max_convex_hull drive convex_decomposition; the search settings are kept
// with them as the recorded parameter set of the fragments' distribution.
struct SegmentationDecomposition {
  double threshold;
  int max_convex_hull;
  int preprocess_resolution;
  int mcts_iterations;
  int mcts_max_depth;
  int mcts_nodes;
};

inline constexpr SegmentationDecomposition SEG_COACD{0.08, 24, 30, 60, 2, 12};
inline constexpr std::int64_t kSegmentationMaxFaces = 1500;

// SEG_COACD.threshold as a fraction of the mesh's box diagonal, the form
// convex_decomposition takes (the threshold itself for a mesh of no size).
double segmentation_depth_fraction(const geometry::TriMesh& mesh);

std::vector<geometry::TriMesh> segmentation_fragments(const geometry::TriMesh& mesh,
                                                      std::int64_t max_faces = kSegmentationMaxFaces);

}  // namespace kinemora::collision
