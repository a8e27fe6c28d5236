#pragma once
// Writing parts as one binary glTF scene (.glb): one node per part, node and
// mesh named after the part, vertices as 32-bit floats in the parts' frame,
// faces as 32-bit indices, no materials. The loader reads such a file back as
// one part per node. The folder is created when missing; the file is
// written atomically, an existing one replaced.
// Parts without faces are skipped; no part with faces, or more than 2^32 - 1
// vertices in one part, throws std::invalid_argument.
#include <filesystem>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::ingest {

void write_parts_as_scene(const std::vector<AssemblyPart>& parts, const std::filesystem::path& path);

}  // namespace kinemora::ingest
