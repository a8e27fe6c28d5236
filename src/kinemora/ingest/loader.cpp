#include "kinemora/ingest/loader.hpp"

#include "kinemora/errors.hpp"
#include "kinemora/file_kind.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/step_entry.hpp"

namespace kinemora::ingest {

using geometry::TriMesh;

const std::set<std::string> SUPPORTED_SUFFIXES = {".stl", ".obj", ".ply", ".off",
                                                  ".3mf", ".dae", ".gltf", ".glb"};
const std::set<std::string> CAD_SUFFIXES(brep_suffixes().begin(), brep_suffixes().end());

namespace {

const std::set<std::string> kSceneSuffixes = {".glb", ".gltf", ".dae", ".3mf"};
const std::set<std::string> kSingleMeshSuffixes = {".stl", ".ply", ".off"};

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

// One node's (or one unplaced mesh's) triangles, transformed, unwelded.
struct RawGeometry {
  std::string name;
  std::vector<double> xyz;             // 3 per vertex
  std::vector<std::int64_t> tri;       // 3 per triangle
  void append(const aiMesh& mesh, const aiMatrix4x4& world) {
    const auto base = static_cast<std::int64_t>(xyz.size() / 3);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      const aiVector3D p = world * mesh.mVertices[v];
      xyz.insert(xyz.end(), {double(p.x), double(p.y), double(p.z)});
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      if (face.mNumIndices != 3) continue;  // lines and points carry no surface
      tri.insert(tri.end(), {base + face.mIndices[0], base + face.mIndices[1], base + face.mIndices[2]});
    }
  }
  bool has_triangles() const { return !tri.empty(); }
};

bool mesh_has_triangles(const aiMesh& mesh) {
  for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    if (mesh.mFaces[f].mNumIndices == 3) return true;
  return false;
}

// What one read through Assimp gave.
struct ReadResult {
  unsigned num_meshes = 0;
  std::vector<RawGeometry> nodes;      // nodes carrying triangles, depth-first
  std::vector<RawGeometry> unplaced;   // triangle meshes, untransformed, file order
  std::vector<std::string> skipped;    // nodes holding only lines or points
  bool has_points = false;
  bool has_lines = false;
};

void walk(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent, ReadResult& out) {
  const aiMatrix4x4 world = parent * node.mTransformation;
  if (node.mNumMeshes > 0) {
    RawGeometry g;
    g.name = node.mName.C_Str();
    bool any = false;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
      const aiMesh* mesh = scene.mMeshes[node.mMeshes[i]];
      if (mesh == nullptr || !mesh_has_triangles(*mesh)) continue;
      g.append(*mesh, world);
      any = true;
    }
    if (any) out.nodes.push_back(std::move(g));
    else out.skipped.push_back(node.mName.C_Str());
  }
  for (unsigned c = 0; c < node.mNumChildren; ++c) walk(scene, *node.mChildren[c], world, out);
}

[[noreturn]] void throw_unreadable(const std::filesystem::path& path, const std::string& reason) {
  throw IngestError("Cannot read '" + file_name_of(path) + "': " + reason);
}

void check_readable_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) throw_unreadable(path, "no such file");
  if (std::filesystem::is_directory(status)) throw_unreadable(path, "it is a directory, not a file");
  if (!std::filesystem::is_regular_file(status)) throw_unreadable(path, "not a regular file");
  if (std::filesystem::file_size(path, ec) == 0 || ec) throw_unreadable(path, "the file is empty");
}

// Reads the scene with `read` (a file or a memory buffer) and collects its
// triangles; `path` names the input in messages.
template <class Read>
ReadResult read_scene(const std::filesystem::path& path, Read read) {
  // No logger is created, so Assimp writes nothing to stdout or stderr.
  Assimp::Importer importer;
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
  // Triangulate polygons; nothing that reorders or merges geometry.
  const aiScene* scene = read(importer, aiProcess_Triangulate);
  if (scene == nullptr || scene->mRootNode == nullptr) {
    std::string reason = importer.GetErrorString();
    if (reason.empty()) reason = "the file holds no readable scene";
    throw_unreadable(path, reason + " (is the file complete and of the format its suffix says?)");
  }
  ReadResult out;
  out.num_meshes = scene->mNumMeshes;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    if (mesh == nullptr) continue;
    if (mesh->mPrimitiveTypes & aiPrimitiveType_POINT) out.has_points = true;
    if (mesh->mPrimitiveTypes & aiPrimitiveType_LINE) out.has_lines = true;
    if (mesh_has_triangles(*mesh)) {
      RawGeometry g;
      g.name = mesh->mName.C_Str();
      g.append(*mesh, aiMatrix4x4());
      out.unplaced.push_back(std::move(g));
    }
  }
  walk(*scene, *scene->mRootNode, aiMatrix4x4(), out);
  return out;
}

ReadResult read_with_assimp(const std::filesystem::path& path) {
  check_readable_file(path);
  return read_scene(path, [&](Assimp::Importer& importer, unsigned flags) {
    return importer.ReadFile(path.string(), flags);
  });
}

// Raw triangles to a valid mesh, welded unless asked not to (non-finite
// vertices and the faces that use them dropped).
TriMesh to_welded_mesh(const RawGeometry& g, bool weld = true) {
  const auto nv = static_cast<Eigen::Index>(g.xyz.size() / 3);
  const auto nf = static_cast<Eigen::Index>(g.tri.size() / 3);
  Vertices v(nv, 3);
  for (Eigen::Index i = 0; i < nv; ++i)
    for (int k = 0; k < 3; ++k) v(i, k) = g.xyz[static_cast<std::size_t>(3 * i + k)];
  Faces f(nf, 3);
  for (Eigen::Index i = 0; i < nf; ++i)
    for (int k = 0; k < 3; ++k) f(i, k) = g.tri[static_cast<std::size_t>(3 * i + k)];
  TriMesh valid = geometry::remove_non_finite(v, f);
  return weld ? geometry::weld_vertices(valid) : valid;
}

RawGeometry concatenate(const std::vector<RawGeometry>& parts) {
  RawGeometry all;
  for (const auto& p : parts) {
    const auto base = static_cast<std::int64_t>(all.xyz.size() / 3);
    all.xyz.insert(all.xyz.end(), p.xyz.begin(), p.xyz.end());
    for (auto i : p.tri) all.tri.push_back(base + i);
  }
  return all;
}

bool is_usable(const TriMesh& mesh) { return mesh.num_vertices() > 0 && mesh.num_faces() > 0; }

void report_dropped(std::vector<Json>* dropped, const std::string& name) {
  if (dropped == nullptr) return;
  Json entry = Json::object();
  entry["name"] = name;
  entry["reason"] = "no vertices or faces";
  dropped->push_back(std::move(entry));
}

void add_part(std::vector<AssemblyPart>& parts, const std::string& name, const TriMesh& mesh,
              std::vector<Json>* dropped) {
  if (!is_usable(mesh)) {
    report_dropped(dropped, name);
    return;
  }
  parts.push_back(mesh_to_part(name, mesh));
}

[[noreturn]] void throw_unhandled(const ReadResult& r) {
  const char* kind = r.has_points && !r.has_lines ? "PointCloud" : r.has_lines ? "Path" : "empty mesh";
  throw IngestError(std::string("Unhandled mesh load result: ") + kind);
}

}  // namespace

std::string lower_suffix(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string s = name.substr(dot);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string unsupported_input_message(const std::string& suffix) {
  std::vector<std::string> all(SUPPORTED_SUFFIXES.begin(), SUPPORTED_SUFFIXES.end());
  all.insert(all.end(), CAD_SUFFIXES.begin(), CAD_SUFFIXES.end());
  std::sort(all.begin(), all.end());
  std::string list = "[";
  for (std::size_t i = 0; i < all.size(); ++i) list += (i ? ", '" : "'") + all[i] + "'";
  list += "]";
  std::string hint;
  if (file_kind_of_suffix(suffix) == FileKind::NativeCad)
    hint = " '" + suffix +
           "' is a native CAD format no open reader supports; export it to STEP (.step) from your CAD tool "
           "(preserves B-Rep so joint axes are recovered), or to STL/OBJ for the mesh path.";
  return "Unsupported input '" + suffix + "'. Supported: " + list + "." + hint;
}

AssemblyPart mesh_to_part(const std::string& name, const TriMesh& mesh) {
  AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = mesh.vertices;
  part.mesh.faces = mesh.faces;
  part.mesh.is_watertight = geometry::is_watertight(mesh);
  return part;
}

std::vector<AssemblyPart> parts_from_single_mesh(const std::string& stem, const TriMesh& mesh, bool segment,
                                                 const MonolithSegmenter& segmenter) {
  std::vector<TriMesh> components;
  if (segment) components = split_connected_components(mesh);
  else components = {mesh};

  if (segment && components.size() == 1) {
    std::vector<TriMesh> bodies;
    if (env_is_one("KINEMORA_USE_ML")) bodies = segmenter.segment_learned(components.front());
    if (bodies.size() < 2 && !env_is_one("KINEMORA_NO_MONOSEG"))
      bodies = segmenter.segment_deterministic(components.front());
    if (bodies.size() >= 2) components = std::move(bodies);
  }

  std::vector<AssemblyPart> parts;
  if (components.size() == 1) {
    parts.push_back(mesh_to_part(stem, components.front()));
    return parts;
  }
  const std::size_t width = std::to_string(components.empty() ? 0 : components.size() - 1).size();
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string index = std::to_string(i);
    index.insert(0, width - std::min(width, index.size()), '0');
    parts.push_back(mesh_to_part(stem + "_part_" + index, components[i]));
  }
  return parts;
}

TriMesh read_combined_mesh(const std::filesystem::path& path, bool weld) {
  const ReadResult r = read_with_assimp(path);
  const auto& sources = r.nodes.empty() ? r.unplaced : r.nodes;
  return to_welded_mesh(concatenate(sources), weld);
}

TriMesh read_combined_mesh_bytes(std::string_view bytes, const std::filesystem::path& name) {
  if (bytes.empty()) throw_unreadable(name, "the file is empty");
  std::string hint = lower_suffix(name);
  if (!hint.empty()) hint.erase(0, 1);
  const ReadResult r = read_scene(name, [&](Assimp::Importer& importer, unsigned flags) {
    return importer.ReadFileFromMemory(bytes.data(), bytes.size(), flags, hint.c_str());
  });
  return to_welded_mesh(concatenate(r.nodes.empty() ? r.unplaced : r.nodes));
}

std::vector<AssemblyPart> load_assembly(const std::filesystem::path& path, const LoadOptions& options,
                                        std::vector<Json>* dropped) {
  const std::string suffix = lower_suffix(path);
  if (CAD_SUFFIXES.count(suffix)) {
    try {
      return load_step_assembly(path, std::nullopt, dropped);
    } catch (const StepTooLargeError& e) {
      throw InputTooLargeError(e.what());
    } catch (const StepIngestError& e) {
      throw IngestError(e.what());
    }
  }
  if (!SUPPORTED_SUFFIXES.count(suffix)) throw IngestError(unsupported_input_message(suffix));

  const std::string file_name = file_name_of(path);
  const ReadResult r = read_with_assimp(path);
  std::vector<AssemblyPart> parts;

  const bool scene = kSceneSuffixes.count(suffix) || (suffix == ".obj" && r.nodes.size() > 1);
  if (scene) {
    if (r.num_meshes == 0) throw IngestError("No geometry found in scene '" + file_name + "'");
    for (const auto& name : r.skipped)
      if (options.warnings)
        options.warnings->push_back("[WARNING] scene node '" + name + "' in '" + file_name +
                                    "' holds only lines or points; skipped");
    const auto& sources = r.nodes.empty() ? r.unplaced : r.nodes;
    for (const auto& g : sources) add_part(parts, g.name, to_welded_mesh(g), dropped);
  } else {
    // One bare mesh: every triangle of the file, placed by its node.
    const auto& sources = r.nodes.empty() ? r.unplaced : r.nodes;
    if (sources.empty() && (r.has_points || r.has_lines)) throw_unhandled(r);
    const std::string stem = path.stem().string();
    const TriMesh mesh = to_welded_mesh(concatenate(sources));
    if (!is_usable(mesh)) report_dropped(dropped, stem);
    else {
      const auto& segmenter = options.segmenter ? *options.segmenter : default_monolith_segmenter();
      parts = parts_from_single_mesh(stem, mesh, options.segment, segmenter);
    }
  }
  if (parts.empty()) throw IngestError("No usable parts in '" + file_name + "'");
  return parts;
}

}  // namespace kinemora::ingest
