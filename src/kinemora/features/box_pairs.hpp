#pragma once
// The pairs of parts whose boxes lie near enough each other to be measured
// for contact.
#include <cstdint>
#include <utility>
#include <vector>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::features {

// The pairs (i, j), i < j, in that order, whose boxes lie within tol of each
// other: every pair whose aabb_gap (contact_measure.hpp) is not above tol,
// found by a sweep along x rather than by asking every pair.
std::vector<std::pair<std::int64_t, std::int64_t>> box_pairs_within(const std::vector<geometry::Bounds>& boxes,
                                                                    double tol);

}  // namespace kinemora::features
