#pragma once
// What both renderers share: the face subsample, the unit joint axis, vertex
// statistics that ignore non-finite vertices, painting triangles back to
// front with flat shading, and the finish of a picture (tight crop, then a
// shrink to the size bound) that keeps its cameras true.
#include <optional>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/vlm/camera.hpp"
#include "kinemora/vlm/image.hpp"

namespace kinemora::vlm {

// At most `cap` rows of `faces`: all of them when there are no more than
// `cap`, else `cap` evenly spaced rows, the first and the last among them
// (row k is k * (n - 1) / (cap - 1), truncated).
Faces subsample(const Faces& faces, int cap);

// The axis as a unit vector; nothing when absent, not finite or of norm at
// most 1e-9.
std::optional<Triple> axis_vec(const std::optional<Triple>& axis);

// Per-coordinate minimum, maximum and mean of the finite vertices.
struct VertexStats {
  Triple lo{}, hi{}, mean{};
  // The largest extent, or 1.0 when every vertex is at one point.
  double span() const;
  Triple mid() const { return {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2}; }
};
// Nothing when no vertex is finite.
std::optional<VertexStats> vertex_stats(const Vertices& vertices);
std::optional<VertexStats> vertex_stats(const std::vector<const Vertices*>& sets);

struct Triangle {
  std::array<Triple, 3> p;
  Rgb colour;
  double alpha = 1.0;
};

// The triangles of `mesh`'s faces picked by `subsample`, skipping any with a
// non-finite corner. Throws std::out_of_range for a face index outside the
// vertex array.
void append_triangles(const PartMesh& mesh, int cap, Rgb colour, double alpha, std::vector<Triangle>& out);

// Paints back to front (ties keep list order); each face's colour is
// darkened by how far it turns away from the viewer.
void paint(Image& img, const Camera& camera, const std::vector<Triangle>& triangles);

// A picture and the camera of each of its panels (none for a panel with
// nothing drawn in 3D).
struct DrawnPicture {
  Image image;
  std::vector<std::optional<Camera>> cameras;
};

// Crops to what differs from white plus `margin` pixels (a blank picture
// stays whole), then shrinks to fit `max_side`.
void finish(DrawnPicture& picture, int margin, int max_side);

}  // namespace kinemora::vlm
