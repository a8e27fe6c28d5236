#pragma once
// Writing parts as one binary glTF scene (.glb) through Assimp's exporter:
// one node per part under the scene root, node and mesh both named after the
// part, identity transforms, vertices as 32-bit floats in the parts' frame
// (coincident vertices may be joined by the exporter; the shape is kept),
// one default material. The loader reads such a file back as one part per
// node. The folder is created when missing; the file is written atomically,
// an existing one replaced. Parts without faces are skipped; no part with
// faces, a face index outside its part's vertices, or more than 2^32 - 2
// vertices or faces in one part throws std::invalid_argument; an export
// failure throws std::runtime_error with Assimp's reason.
#include <filesystem>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ingest {

void write_parts_as_scene(const std::vector<AssemblyPart>& parts, const std::filesystem::path& path);

}  // namespace kinemora::ingest
