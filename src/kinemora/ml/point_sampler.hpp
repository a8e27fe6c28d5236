#pragma once
// The one seeded point sampler of the learned models: the clouds the
// predictors build and the clouds the training-set builders store come from
// here, so a model sees at prediction time points drawn as in training.
//
// `n` points of one mesh: area-weighted surface samples (geometry's
// sample_surface with `seed`) when the mesh has faces; when it has none, or
// its surface cannot be sampled (zero or non-finite area, say), `n` of its
// vertices drawn uniformly with replacement by a generator started from
// `seed`; `n` origins when it has no vertices either. Every call starts its
// generators afresh, so the points depend only on the mesh, `n` and `seed`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::ml {

std::vector<std::array<double, 3>> sample_points(geometry::MeshRef mesh, std::size_t n, std::int64_t seed);

}  // namespace kinemora::ml
