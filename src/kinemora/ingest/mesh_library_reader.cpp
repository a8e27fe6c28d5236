// The mesh library's side of reading a mesh file: the entry the reader
// process (kinemora-isolated) runs, Assimp's reading validated and turned
// into a ReadResult. Only that program links it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "kinemora/ingest/collada_nodes.hpp"
#include "kinemora/ingest/ingest_error.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/read_result.hpp"
#include "kinemora/ingest/three_mf_model.hpp"

namespace kinemora::ingest {
namespace {

// Appends one mesh's triangles, placed by `world`.
void append_mesh(RawGeometry& g, const aiMesh& mesh, const aiMatrix4x4& world) {
  const auto base = static_cast<std::int64_t>(g.xyz.size() / 3);
  for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
    const aiVector3D p = world * mesh.mVertices[v];
    g.xyz.insert(g.xyz.end(), {double(p.x), double(p.y), double(p.z)});
  }
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    const aiFace& face = mesh.mFaces[f];
    if (face.mNumIndices != 3) continue;  // lines and points carry no surface
    g.tri.insert(g.tri.end(), {base + face.mIndices[0], base + face.mIndices[1], base + face.mIndices[2]});
  }
}

bool mesh_has_triangles(const aiMesh& mesh) {
  for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    if (mesh.mFaces[f].mNumIndices == 3) return true;
  return false;
}

// Scenes nest nodes; a crafted file can nest them deeper than any stack or
// make a node its own descendant. The walk keeps its own stack and stops at
// these bounds with a typed error.
constexpr std::size_t kMaxSceneDepth = 1000;
constexpr std::size_t kMaxSceneNodes = 1000000;

// The name a 3MF package gives the object behind a node the mesh library
// calls "Object_<id>"; empty when the object has none.
std::string three_mf_object_name(const aiNode& node, const ThreeMfModelFacts* facts) {
  const std::string name = node.mName.C_Str();
  if (facts == nullptr || name.rfind("Object_", 0) != 0) return {};
  const auto it = facts->object_names.find(name.substr(7));
  return it == facts->object_names.end() ? std::string() : it->second;
}

// `facts`, for a 3MF package, names the parts: a mesh object without a name
// of its own takes the name of the nearest object that holds it through its
// components, as a CAD assembly names each placed copy of a shared body.
void walk(const aiScene& scene, const std::filesystem::path& path, ReadResult& out,
          const ThreeMfModelFacts* facts) {
  struct Pending {
    const aiNode* node;
    aiMatrix4x4 parent;
    std::size_t depth;
    std::string holder;  // the nearest named 3MF object above the node
  };
  std::vector<Pending> stack{{scene.mRootNode, aiMatrix4x4(), 0, {}}};
  std::size_t visited = 0;
  while (!stack.empty()) {
    const Pending top = stack.back();
    stack.pop_back();
    if (top.node == nullptr) continue;
    if (top.depth > kMaxSceneDepth)
      throw IngestError("Cannot read '" + file_name_of(path) + "': its scene nests nodes deeper than " +
                        std::to_string(kMaxSceneDepth) + " levels");
    if (++visited > kMaxSceneNodes)
      throw IngestError("Cannot read '" + file_name_of(path) + "': its scene holds more than " +
                        std::to_string(kMaxSceneNodes) + " nodes");
    const aiNode& node = *top.node;
    const aiMatrix4x4 world = top.parent * node.mTransformation;
    const std::string own = three_mf_object_name(node, facts);
    const std::string& holder = own.empty() ? top.holder : own;
    if (node.mNumMeshes > 0) {
      RawGeometry g;
      g.name = holder.empty() ? std::string(node.mName.C_Str()) : holder;
      bool any = false;
      for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        if (node.mMeshes[i] >= scene.mNumMeshes) continue;
        const aiMesh* mesh = scene.mMeshes[node.mMeshes[i]];
        if (mesh == nullptr || !mesh_has_triangles(*mesh)) continue;
        append_mesh(g, *mesh, world);
        any = true;
      }
      if (any) out.nodes.push_back(std::move(g));
      else out.skipped.push_back(node.mName.C_Str());
    }
    // Children pushed last-first, so they are visited in file order (depth-first).
    for (unsigned c = node.mNumChildren; c-- > 0;) stack.push_back({node.mChildren[c], world, top.depth + 1, holder});
  }
}

// The mesh library names a 3MF object's node "Object_<id>" and keeps its
// coordinates in the package's unit: the parts take the objects' names (the
// walk gives placed nodes theirs) and come out in metres, as the package
// states them. A package whose model cannot be read again, or whose unit is
// not one 3MF defines, keeps what the library gave (the unit guess then
// sizes it).
void apply_3mf_facts(ReadResult& r, const std::optional<ThreeMfModelFacts>& facts) {
  if (!facts) return;
  for (auto* list : {&r.nodes, &r.unplaced})
    for (RawGeometry& g : *list) {
      if (list == &r.unplaced && g.name.rfind("Object_", 0) == 0)
        if (const auto it = facts->object_names.find(g.name.substr(7)); it != facts->object_names.end())
          g.name = it->second;
      if (facts->metres_per_unit && *facts->metres_per_unit != 1.0)
        for (double& x : g.xyz) x *= *facts->metres_per_unit;
    }
}

// Opens the input and nothing else: a scene that names another file (an
// external glTF buffer, a material library, a texture, a path outside the
// job's folder) cannot make the reader open it. A glTF buffer therefore
// reads only as an embedded data: URI.
class InputOnlyIOSystem : public Assimp::IOSystem {
 public:
  explicit InputOnlyIOSystem(std::string input) : input_(normal(input)) {}
  bool Exists(const char* file) const override { return file != nullptr && normal(file) == input_; }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (file != nullptr && !Exists(file)) refused_.insert(file);
    if (!Exists(file) || mode == nullptr || std::strchr(mode, 'w') || std::strchr(mode, 'a') ||
        std::strchr(mode, '+'))
      return nullptr;
    return files_.Open(file, mode);
  }
  void Close(Assimp::IOStream* stream) override { files_.Close(stream); }
  // The other files the scene asked for, which were not opened.
  const std::set<std::string>& refused() const { return refused_; }

 private:
  static std::string normal(const std::string& file) {
    std::error_code ec;
    auto p = std::filesystem::absolute(std::filesystem::path(file), ec);
    return (ec ? std::filesystem::path(file) : p).lexically_normal().string();
  }
  std::string input_;
  Assimp::DefaultIOSystem files_;
  std::set<std::string> refused_;
};

// Runs in the reader process: Assimp's own reading, validated. `read` opens
// the scene (from the file or from a memory buffer); `path` names the input
// in messages; `facts` are a 3MF package's own (null for other formats).
template <class Read>
ReadResult read_with_assimp_here(const std::filesystem::path& path, const ThreeMfModelFacts* facts, Read read) {
  // No logger is created, so Assimp writes nothing to stdout or stderr.
  Assimp::Importer importer;
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
  const aiScene* scene = read(importer);
  const auto fail = [&] {
    std::string reason = importer.GetErrorString();
    // The library turns an exhausted allocation into an error text; raised
    // again, the reader process reports it as the memory budget it is.
    if (reason == "std::bad_alloc") throw std::bad_alloc();
    if (reason.empty()) reason = "the file holds no readable scene";
    // A scene that failed for want of a side file says so, and how to give
    // the data in the one file that is read.
    const auto* io = dynamic_cast<const InputOnlyIOSystem*>(importer.GetIOHandler());
    if (io != nullptr && !io->refused().empty())
      throw_unreadable(path, reason + ". It refers to the file '" + *io->refused().begin() +
                                 "', and only the input file itself is read: give one self-contained file, "
                                 "such as a .glb (binary glTF) or a .gltf with its buffers embedded as data: URIs");
    throw_unreadable(path, reason + " (is the file complete and of the format its suffix says?)");
  };
  if (scene == nullptr || scene->mRootNode == nullptr) fail();
  // The validation turns face lists that point past their vertices into a
  // failed read instead of a crash in triangulation. It refuses meshes
  // without faces, so files of points or lines only (refused by kind below)
  // skip it; the reader process still contains whatever they do.
  bool all_faced = scene->mNumMeshes > 0;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i)
    if (scene->mMeshes[i] == nullptr || scene->mMeshes[i]->mNumFaces == 0) all_faced = false;
  if (all_faced) {
    scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    if (scene == nullptr || scene->mRootNode == nullptr) fail();
  }
  // Triangulate polygons; nothing that reorders or merges geometry.
  scene = importer.ApplyPostProcessing(aiProcess_Triangulate);
  if (scene == nullptr || scene->mRootNode == nullptr) fail();
  ReadResult out;
  out.num_meshes = scene->mNumMeshes;
  walk(*scene, path, out, facts);
  // The meshes as stored serve only a scene whose nodes place none of them:
  // otherwise every triangle would be held (and sent back) twice.
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    if (mesh == nullptr) continue;
    if (mesh->mPrimitiveTypes & aiPrimitiveType_POINT) out.has_points = true;
    if (mesh->mPrimitiveTypes & aiPrimitiveType_LINE) out.has_lines = true;
    if (out.nodes.empty() && mesh_has_triangles(*mesh)) {
      RawGeometry g;
      g.name = mesh->mName.C_Str();
      append_mesh(g, *mesh, aiMatrix4x4());
      out.unplaced.push_back(std::move(g));
    }
  }
  return out;
}

// The file's bytes ("" when it cannot be read: the library then says why).
std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reader process: a file read by path (args "path"), or bytes sent as
// the attachment (args "name" and "hint", the format's suffix).
IsolatedReply read_mesh_here(const Json& args, const std::string& attachment) {
  const std::filesystem::path name = args.at("name").get<std::string>();
  const bool from_path = args.contains("path");
  const std::string path = from_path ? args.at("path").get<std::string>() : std::string();
  const std::string hint = args.value("hint", std::string());
  // A 3MF package is read for its own facts first: an object that holds
  // itself through its components would send the library's reading into
  // endless recursion.
  std::optional<ThreeMfModelFacts> facts;
  if (from_path ? lower_suffix(path) == ".3mf" : hint == "3mf") {
    facts = from_path ? read_3mf_model_facts(path) : read_3mf_model_facts_bytes(attachment);
    if (facts && facts->cyclic_object)
      throw_unreadable(name, "its object " + *facts->cyclic_object +
                                 " holds itself through its components (a cycle); the file is malformed");
  }
  // So is a COLLADA document whose nodes hold themselves through instances.
  if (from_path ? lower_suffix(path) == ".dae" : hint == "dae") {
    const std::optional<std::string> cycle =
        from_path ? collada_node_cycle(read_whole_file(path)) : collada_node_cycle(attachment);
    if (cycle)
      throw_unreadable(name, "its node '" + *cycle +
                                 "' holds itself through <instance_node> references (a cycle); the file is malformed");
  }
  ReadResult r;
  if (from_path) {
    r = read_with_assimp_here(name, facts ? &*facts : nullptr, [&](Assimp::Importer& importer) {
      importer.SetIOHandler(new InputOnlyIOSystem(path));
      return importer.ReadFile(path, 0);
    });
  } else {
    r = read_with_assimp_here(name, facts ? &*facts : nullptr, [&](Assimp::Importer& importer) {
      importer.SetIOHandler(new InputOnlyIOSystem(std::string()));
      return importer.ReadFileFromMemory(attachment.data(), attachment.size(), 0, hint.c_str());
    });
  }
  apply_3mf_facts(r, facts);
  return {Json::object(), encode_read_result(r)};
}

}  // namespace

IsolatedReply read_mesh_entry(const Json& args, const std::string& attachment) {
  return read_mesh_here(args, attachment);
}

}  // namespace kinemora::ingest
