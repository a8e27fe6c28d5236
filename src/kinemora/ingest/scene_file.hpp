#pragma once
// Writing parts as one binary glTF scene (.glb), the bytes Assimp's glTF
// exporter writes for it: one node per part under the scene root, node and mesh both named after the
// part, identity transforms, vertices as 32-bit floats in the parts' frame
// (vertices at the same position are joined, as the exporter joins them),
// one default material. The loader reads such a file back as one part per
// node. The folder is created when missing; the file is written atomically,
// an existing one replaced. Parts without faces are skipped; no part with
// faces, a face index outside its part's vertices, or more than 2^32 - 2
// vertices or faces in one part throws std::invalid_argument; an export
// failure throws std::runtime_error with Assimp's reason.
//
// The bytes are encoded directly (a few times less memory and time than the
// exporter, whose copies of the scene weigh several times the meshes),
// joining vertices as the exporter does; a mesh whose export the direct
// encoding does not reproduce (two unequal positions within 1e-20 of each
// other, an infinite coordinate, a name the exporter would shorten or
// rename) sends the whole scene through the exporter.
#include <filesystem>
#include <string>
#include <vector>

#include "kinemora/isolated.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

// The .glb file's bytes; the same arguments and errors as write_parts_as_scene.
// `encoded_directly`, when given, tells whether the exporter was bypassed.
std::string encode_parts_scene(const std::vector<AssemblyPart>& parts, bool* encoded_directly = nullptr);
// The same through Assimp's exporter always, in this process: the reference
// the direct encoding is tested against (a program calling it links the mesh
// library). The conversions' own fallback runs the exporter in the reader
// process instead.
std::string encode_parts_scene_with_assimp(const std::vector<AssemblyPart>& parts);

void write_parts_as_scene(const std::vector<AssemblyPart>& parts, const std::filesystem::path& path);

// The parts a scene is made of: those with faces, checked (the errors above).
std::vector<const PartMesh*> scene_meshes(const std::vector<AssemblyPart>& parts);
// Their names, coordinates and corners as the exporter's entry takes them.
std::string scene_meshes_bytes(const std::vector<const PartMesh*>& meshes);

// The exporter's side, run by the reader process (kinemora-isolated, the only
// program linking the mesh library): the attachment holds the meshes, the
// reply's attachment the .glb bytes; an export failure raises
// std::runtime_error with Assimp's reason.
inline constexpr const char* kExportSceneEntry = "ingest.export_scene";
IsolatedReply export_scene_entry(const Json& args, const std::string& attachment);

}  // namespace kinemora::ingest
