#pragma once
// Two measures around collision generation.
//
// bbox_primitive(mesh): the world-axis-aligned box around the mesh's
// vertices as a "box" PrimitiveCollision (dims = extents, xyz = centre, no
// rotation, not enlarged). None when there are no vertices, a coordinate is
// not finite, or an extent is 0 (a single point, a flat sheet).
//
// assembly_diagonal(parts): the length of the diagonal of the oriented box
// around every vertex of every part (collision::part_size of their hull, so
// an assembly turned in its file measures the same), metres; the world-axis
// box's where the vertices span no volume; parts without vertices are
// skipped; 0.0 when none has any. A NaN coordinate gives NaN.
#include <optional>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::pipeline {

std::optional<PrimitiveCollision> bbox_primitive(const PartMesh& mesh);

double assembly_diagonal(const std::vector<AssemblyPart>& parts);

}  // namespace kinemora::pipeline
