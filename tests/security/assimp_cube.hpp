#pragma once
// A unit cube (0.1 m) written by Assimp's own exporter, so upload checks and
// conversions see a file as a real tool writes it.
#include <stdexcept>
#include <string>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

namespace kinemora::testing {

// The cube's file bytes in Assimp's format `format_id` ("stlb", "stl", "obj", "ply").
inline std::string assimp_cube(const char* format_id) {
  aiScene scene;
  scene.mRootNode = new aiNode("cube");
  scene.mRootNode->mNumMeshes = 1;
  scene.mRootNode->mMeshes = new unsigned[1]{0};
  scene.mNumMeshes = 1;
  scene.mMeshes = new aiMesh*[1];
  auto* mesh = scene.mMeshes[0] = new aiMesh();
  scene.mNumMaterials = 1;
  scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
  mesh->mMaterialIndex = 0;
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  const double s = 0.1;
  const float corner[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  const unsigned tri[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  mesh->mNumVertices = 8;
  mesh->mVertices = new aiVector3D[8];
  for (int i = 0; i < 8; ++i) mesh->mVertices[i] = aiVector3D(corner[i][0], corner[i][1], corner[i][2]);
  mesh->mNumFaces = 12;
  mesh->mFaces = new aiFace[12];
  for (int f = 0; f < 12; ++f) {
    mesh->mFaces[f].mNumIndices = 3;
    mesh->mFaces[f].mIndices = new unsigned[3]{tri[f][0], tri[f][1], tri[f][2]};
  }
  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, format_id);
  if (blob == nullptr) throw std::runtime_error(std::string("Assimp could not write ") + format_id);
  return std::string(static_cast<const char*>(blob->data), blob->size);
}

}  // namespace kinemora::testing
