#pragma once
// Triangle meshes of the URDF primitive shapes, centred on their frame:
// a box of the given extents (12 triangles); a sphere as an icosphere
// (an icosahedron subdivided `subdivisions` times, vertices on the sphere);
// a cylinder along Z of the given radius and height, `sections` sides, with
// flat caps. Sizes that are not finite and positive give an empty mesh.
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::benchmark {

geometry::TriMesh box_mesh(double x, double y, double z);
geometry::TriMesh icosphere_mesh(double radius, int subdivisions = 3);
geometry::TriMesh cylinder_mesh(double radius, double height, int sections = 32);

}  // namespace kinemora::benchmark
