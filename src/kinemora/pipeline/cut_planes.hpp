#pragma once
// Cut planes in their two forms, and the translation between them.
//
// World form: {"point": [x, y, z], "normal": [x, y, z]} in the coordinates of
// the loaded file (the normal need not be unit length). Editor form:
// {"axis": "x"|"y"|"z" (any case, default "x"), "t": number or numeric text
// (default 0.5)}: a fraction of the mesh's bounding box along that axis, 0 at
// its minimum, 1 at its maximum. An entry with both "point" and "normal" is
// world form; anything else is editor form.
//
// resolve_planes(planes, lo, hi): world-form planes in input order. World
// entries are copied as they are (point and normal only); editor entries go
// through the box centre with the chosen coordinate at lo + t (hi - lo) and
// the axis' unit normal; t is not clamped; an unknown axis drops the entry
// silently.
//
// enrich_planes(planes, lo, hi): each world-form plane copied with "axis" (the
// normal's largest absolute component, first on ties) and "t" = (point - lo) /
// span (span 1.0 when the box is flat there), clamped to 0..1 (a NaN gives 0)
// and rounded to four decimals.
//
// Both throw std::invalid_argument for an entry that is not an object, a "t"
// that is not a number, or a point / normal that is not three numbers.
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::pipeline {

std::vector<Json> resolve_planes(const std::vector<Json>& planes, const Triple& lo, const Triple& hi);

std::vector<Json> enrich_planes(const std::vector<Json>& planes, const Triple& lo, const Triple& hi);

}  // namespace kinemora::pipeline
