#pragma once
// Seeded, area-weighted sampling of points on a mesh surface.
//
// Each call builds its own generator from the seed, so the points depend only
// on the mesh, the count and the seed: never on earlier calls or on other
// threads. Draws use kinemora::uniform01, whose output is the same with every
// standard library.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

struct SurfaceSample {
  Points points;                        // one sampled point per row
  std::vector<std::int64_t> face_index;  // the face each point lies on
};

// `count` points on the surface: a face is picked with probability
// proportional to its area, then a point uniformly inside that triangle. All
// face picks are drawn first, then two numbers per point for its position.
// count 0 gives an empty sample. Throws InvalidMeshError when count > 0 and
// the mesh has no faces or a total area that is zero or not finite.
SurfaceSample sample_surface(MeshRef mesh, std::size_t count, std::int64_t seed);

// The same with kinemora::sample_seed() (throws ConfigurationError when
// KINEMORA_SEED is set to something that is not an integer).
SurfaceSample sample_surface(MeshRef mesh, std::size_t count);

// The points sample_surface(mesh, count, seed) gives, in order, each handed
// to `visit` with its face until `visit` returns false: the same points to
// the bit, drawn only as far as asked, for a caller that needs only the
// first few that pass some test. Throws as sample_surface does.
void visit_surface_sample(MeshRef mesh, std::size_t count, std::int64_t seed,
                          const std::function<bool(const Vec3&, std::int64_t)>& visit);

}  // namespace kinemora::geometry
