// The scene exporter's side of writing a parts scene: Assimp's glTF
// exporter, run by the reader process (kinemora-isolated) for conversions,
// and in the calling process for the reference encoding. Only the programs
// calling these link the mesh library.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include "kinemora/ingest/read_result.hpp"
#include "kinemora/ingest/scene_file.hpp"

namespace kinemora::ingest {
namespace {

// One part's mesh as sent: coordinates, 3 per vertex; corners, 3 per face.
struct Sent {
  std::string name;
  std::vector<double> xyz;
  std::vector<std::uint32_t> tri;
};

std::vector<Sent> decode_meshes(const std::string& bytes) {
  ByteReader in(bytes);
  std::vector<Sent> meshes(in.checked_count(1));
  for (Sent& m : meshes) {
    m.name = in.get_text();
    m.xyz = in.get_vector<double>();
    m.tri = in.get_vector<std::uint32_t>();
    const std::size_t vertices = m.xyz.size() / 3;
    if (m.xyz.size() % 3 != 0 || m.tri.size() % 3 != 0) throw std::runtime_error("malformed scene meshes");
    for (const std::uint32_t v : m.tri)
      if (v >= vertices) throw std::runtime_error("malformed scene meshes");
  }
  return meshes;
}

aiMesh* to_ai_mesh(const Sent& m) {
  auto mesh = std::make_unique<aiMesh>();
  mesh->mName = aiString(m.name);
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mMaterialIndex = 0;
  mesh->mNumVertices = static_cast<unsigned>(m.xyz.size() / 3);
  mesh->mVertices = new aiVector3D[mesh->mNumVertices];
  for (std::size_t v = 0; v < mesh->mNumVertices; ++v)
    mesh->mVertices[v] = aiVector3D(static_cast<ai_real>(m.xyz[3 * v]), static_cast<ai_real>(m.xyz[3 * v + 1]),
                                    static_cast<ai_real>(m.xyz[3 * v + 2]));
  mesh->mNumFaces = static_cast<unsigned>(m.tri.size() / 3);
  mesh->mFaces = new aiFace[mesh->mNumFaces];
  for (std::size_t f = 0; f < mesh->mNumFaces; ++f) {
    aiFace& face = mesh->mFaces[f];
    face.mNumIndices = 3;
    face.mIndices = new unsigned[3];
    for (std::size_t k = 0; k < 3; ++k) face.mIndices[k] = m.tri[3 * f + k];
  }
  return mesh.release();
}

std::string glb_through_assimp(const std::vector<Sent>& kept) {
  // The scene owns everything attached to it and frees it when destroyed,
  // also when building fails half-way.
  auto scene = std::make_unique<aiScene>();
  scene->mFlags = AI_SCENE_FLAGS_NON_VERBOSE_FORMAT;  // vertices are shared between faces
  scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
  scene->mNumMaterials = 1;
  scene->mRootNode = new aiNode("scene");
  scene->mMeshes = new aiMesh*[kept.size()]{};
  scene->mRootNode->mChildren = new aiNode*[kept.size()]{};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    scene->mMeshes[i] = to_ai_mesh(kept[i]);
    scene->mNumMeshes = static_cast<unsigned>(i + 1);
    // Node and geometry both carry the part's name; the identity transform
    // keeps the stored coordinates.
    auto* node = new aiNode(kept[i].name);
    node->mParent = scene->mRootNode;
    node->mMeshes = new unsigned[1]{static_cast<unsigned>(i)};
    node->mNumMeshes = 1;
    scene->mRootNode->mChildren[i] = node;
    scene->mRootNode->mNumChildren = static_cast<unsigned>(i + 1);
  }
  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(scene.get(), "glb2");
  if (blob == nullptr || blob->data == nullptr) throw std::runtime_error(exporter.GetErrorString());
  return std::string(static_cast<const char*>(blob->data), blob->size);
}

}  // namespace

std::string encode_parts_scene_with_assimp(const std::vector<AssemblyPart>& parts) {
  return glb_through_assimp(decode_meshes(scene_meshes_bytes(scene_meshes(parts))));
}

IsolatedReply export_scene_entry(const Json&, const std::string& attachment) {
  return {Json::object(), glb_through_assimp(decode_meshes(attachment))};
}

}  // namespace kinemora::ingest
