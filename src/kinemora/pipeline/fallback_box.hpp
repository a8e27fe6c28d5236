#pragma once
// Two measures around collision generation.
//
// bbox_primitive(mesh): the world-axis-aligned box around the mesh's
// vertices as a "box" PrimitiveCollision (dims = extents, xyz = centre, no
// rotation, not enlarged). None when there are no vertices, a coordinate is
// not finite, or an extent is 0 (a single point, a flat sheet).
//
// assembly_diagonal(parts): the length of the diagonal of the world-axis box
// around every vertex of every part, metres; parts without vertices are
// skipped; 0.0 when none has any. A non-finite coordinate carries into the
// result.
#include <optional>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::pipeline {

std::optional<PrimitiveCollision> bbox_primitive(const PartMesh& mesh);

double assembly_diagonal(const std::vector<AssemblyPart>& parts);

}  // namespace kinemora::pipeline
