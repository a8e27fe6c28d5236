#pragma once
// Two filters over loaded parts: solids without thickness, and a second
// instance of a solid placed exactly where one already is.
//
// Both are pure: they read only each part's mesh (name, vertices, faces),
// change nothing else and log nothing. Each takes the list by value (move it
// in to avoid copying meshes) and returns the kept part records, unchanged,
// in input order, with the mesh names of the dropped ones in input order.
//
// drop_degenerate_solids: a part whose smallest world-axis extent is below
// 0.0001 m (strictly) is dropped; a part without vertices is kept. When
// nothing would remain, the input comes back whole and nothing is dropped,
// so a single sheet still converts. A plate tilted against all three axes is
// not caught.
//
// drop_coincident_duplicates: a part is a duplicate of an earlier kept part
// when both have the same vertex and face counts, their vertex means lie
// strictly closer than `centroid_tol` and their per-axis extents differ by
// strictly less than `bbox_tol` (Euclidean, metres). The first of a
// coincident group survives; dropped parts are never compared again, and
// parts without vertices are never compared or dropped. Copies of one
// component at different places all stay. Quadratic in the part count, on
// two counts and two 3-vectors per part.
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ingest {

inline constexpr double kMinSolidThickness = 1e-4;  // metres

struct FilterResult {
  std::vector<AssemblyPart> kept;
  std::vector<std::string> dropped;
};

FilterResult drop_degenerate_solids(std::vector<AssemblyPart> parts);

struct DuplicateTolerances {
  double centroid_tol = 0.001;  // metres
  double bbox_tol = 0.001;      // metres
};

FilterResult drop_coincident_duplicates(std::vector<AssemblyPart> parts,
                                        const DuplicateTolerances& tolerances = {});

}  // namespace kinemora::ingest
