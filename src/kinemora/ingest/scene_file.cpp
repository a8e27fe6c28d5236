#include "kinemora/ingest/scene_file.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "kinemora/fs.hpp"

namespace kinemora::ingest {
namespace {

aiMesh* to_ai_mesh(const PartMesh& m) {
  auto mesh = std::make_unique<aiMesh>();
  mesh->mName = aiString(m.name);
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mMaterialIndex = 0;
  mesh->mNumVertices = static_cast<unsigned>(m.vertices.rows());
  mesh->mVertices = new aiVector3D[mesh->mNumVertices];
  for (Eigen::Index v = 0; v < m.vertices.rows(); ++v)
    mesh->mVertices[v] = aiVector3D(static_cast<ai_real>(m.vertices(v, 0)), static_cast<ai_real>(m.vertices(v, 1)),
                                    static_cast<ai_real>(m.vertices(v, 2)));
  mesh->mNumFaces = static_cast<unsigned>(m.faces.rows());
  mesh->mFaces = new aiFace[mesh->mNumFaces];
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f) {
    aiFace& face = mesh->mFaces[f];
    face.mNumIndices = 3;
    face.mIndices = new unsigned[3];
    for (int k = 0; k < 3; ++k) {
      const std::int64_t index = m.faces(f, k);
      if (index < 0 || index >= m.vertices.rows())
        throw std::invalid_argument("part '" + m.name + "' has a face index outside its vertices");
      face.mIndices[k] = static_cast<unsigned>(index);
    }
  }
  return mesh.release();
}

}  // namespace

void write_parts_as_scene(const std::vector<AssemblyPart>& parts, const std::filesystem::path& path) {
  std::vector<const PartMesh*> kept;
  for (const auto& part : parts) {
    if (part.mesh.faces.rows() == 0) continue;
    if (part.mesh.vertices.rows() >= static_cast<Eigen::Index>(std::numeric_limits<unsigned>::max()) ||
        part.mesh.faces.rows() >= static_cast<Eigen::Index>(std::numeric_limits<unsigned>::max()))
      throw std::invalid_argument("part '" + part.mesh.name + "' is too large for a glTF scene");
    kept.push_back(&part.mesh);
  }
  if (kept.empty()) throw std::invalid_argument("no part with faces to write as a scene");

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
    scene->mMeshes[i] = to_ai_mesh(*kept[i]);
    scene->mNumMeshes = static_cast<unsigned>(i + 1);
    // Node and geometry both carry the part's name; the identity transform
    // keeps the stored coordinates.
    auto* node = new aiNode(kept[i]->name);
    node->mParent = scene->mRootNode;
    node->mMeshes = new unsigned[1]{static_cast<unsigned>(i)};
    node->mNumMeshes = 1;
    scene->mRootNode->mChildren[i] = node;
    scene->mRootNode->mNumChildren = static_cast<unsigned>(i + 1);
  }

  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(scene.get(), "glb2");
  if (blob == nullptr || blob->data == nullptr)
    throw std::runtime_error("could not write the scene '" + path.filename().string() +
                             "': " + exporter.GetErrorString());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  write_text_atomic(path, std::string_view(static_cast<const char*>(blob->data), blob->size));
}

}  // namespace kinemora::ingest
