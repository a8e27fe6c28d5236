#pragma once
// Binary STL output, and reading STL bytes back into a mesh.
//
// Layout: an 80-byte header (never starting with "solid", which would make
// readers take the file for ASCII STL), the face count as a little-endian
// uint32, then per face the unit normal and the three corners as
// little-endian float32 and a zero attribute word. A degenerate face gets a
// zero normal. The file is written atomically (readers see the old file or
// the whole new one); the folder must exist. Throws std::runtime_error naming
// the path when the file cannot be written, and std::length_error when the
// mesh has more faces than the format can count.
#include <filesystem>
#include <string>
#include <string_view>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

// The bytes of the binary STL file for `mesh`.
std::string stl_binary_bytes(const TriMesh& mesh);

void write_stl_binary(const std::filesystem::path& path, const TriMesh& mesh);

// An STL file held in memory as one welded mesh (weld_vertices): a binary
// file whose length is exactly 84 + 50 * its face count, else an ASCII file
// ("solid" ... "facet" / "vertex x y z" ... "endsolid"; several solids are
// joined). Faces keep file order. Throws std::invalid_argument for bytes
// that are neither (a truncated binary file, a vertex line without three
// numbers, a facet without three vertices) and InvalidMeshError for a
// non-finite coordinate. An empty solid gives an empty mesh.
TriMesh read_stl_bytes(std::string_view bytes);

}  // namespace kinemora::geometry
