#pragma once
// Splitting one bare mesh into rigid bodies.
//
// split_connected_components separates the disjoint shells of a mesh (faces
// connected through shared edges, so the mesh should be welded first). Shells
// of fewer than 4 triangles are debris; when the largest remaining
// bounding-box volume is positive, so are shells whose box volume is below
// 1e-4 times it (equality keeps). The survivors come back largest first by
// box volume, ties in split order (lowest face index first). When the mesh
// has at most one shell, or at most one survives, the result is a one-element
// list holding a copy of the input mesh, debris included. Never throws for a
// valid mesh and never returns an empty list.
//
// The monolith segmenters split a single connected shell further. A result of
// fewer than two meshes means "keep the single part". The learned and the
// deterministic segmenter are not part of this build: MonolithSegmenter's
// default members find nothing (the "no model" path), and a later stage
// provides a subclass that does.
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::ingest {

using geometry::TriMesh;

inline constexpr int kMinComponentFaces = 4;
inline constexpr double kMinRelativeVolume = 1e-4;

// Product of the three extents of the axis-aligned box of the referenced
// vertices; 0.0 for a mesh without faces.
double bbox_volume(const TriMesh& mesh);

std::vector<TriMesh> split_connected_components(const TriMesh& mesh);

class MonolithSegmenter {
 public:
  virtual ~MonolithSegmenter() = default;
  // Bodies found with the segmentation network, largest first; empty when no
  // model is available.
  virtual std::vector<TriMesh> segment_learned(const TriMesh& mesh) const;
  // Bodies found without a learned model, largest first; empty when fewer
  // than two substantial bodies result.
  virtual std::vector<TriMesh> segment_deterministic(const TriMesh& mesh) const;
};

// The process-wide segmenter of this build (stateless, thread-safe).
const MonolithSegmenter& default_monolith_segmenter();

}  // namespace kinemora::ingest
