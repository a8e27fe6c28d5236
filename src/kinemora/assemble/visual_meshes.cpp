#include "kinemora/assemble/visual_meshes.hpp"

#include "kinemora/collision/simplify.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/stl.hpp"

namespace kinemora::assemble {
namespace {

std::string write_single(PartMesh& part, const std::filesystem::path& mesh_dir, VisualFileNames* names) {
  const bool light = part.visual_vertices.has_value() && part.visual_faces.has_value();
  geometry::TriMesh mesh{light ? *part.visual_vertices : part.vertices, light ? *part.visual_faces : part.faces};
  const std::string stem = safe_file_stem(part.name);
  const std::string file = names ? names->claim(stem, "_visual.stl", part.name) : stem + "_visual.stl";
  const auto path = mesh_dir / file;
  geometry::write_stl_binary(path, mesh);
  part.visual_path = path;
  return rel(path);
}

}  // namespace

std::string VisualFileNames::claim(const std::string& stem, const std::string& suffix, const std::string& link) {
  for (int k = 1;; ++k) {
    std::string file = k == 1 ? prefix + stem + suffix : prefix + stem + "_" + std::to_string(k) + suffix;
    auto it = owner.find(file);
    if (it == owner.end()) {
      owner.emplace(file, link);
      return file;
    }
    if (it->second == link) return file;
  }
}

std::string rel(const std::filesystem::path& path) { return "meshes/" + path.filename().string(); }

std::pair<Vertices, Faces> display_geometry(const Vertices& verts, const Faces& faces, bool simplify) {
  if (!simplify || faces.rows() <= kVisualComponentMaxFaces) return {verts, faces};
  try {
    if (auto out = collision::decimate_display(verts, faces, kVisualComponentMaxFaces)) return *out;
  } catch (const std::exception&) {
    // fail-soft: keep the full mesh
  }
  return {verts, faces};
}

std::vector<VisualEntry> write_visual_meshes(PartMesh& part, const std::filesystem::path& mesh_dir, bool simplify,
                                             VisualFileNames* names) {
  std::vector<VisualEntry> entries;
  if (part.visual_components.empty()) {
    entries.push_back({write_single(part, mesh_dir, names), std::nullopt, part.color});
    return entries;
  }
  const std::string stem = safe_file_stem(part.name);
  for (std::size_t i = 0; i < part.visual_components.size(); ++i) {
    const auto& comp = part.visual_components[i];
    auto [v, f] = display_geometry(comp.vertices, comp.faces, simplify);
    geometry::TriMesh mesh{std::move(v), std::move(f)};
    const std::string base = stem + "_v" + std::to_string(i) + "_" + safe_file_stem(comp.name);
    const std::string file = names ? names->claim(base, "_visual.stl", part.name) : base + "_visual.stl";
    const auto path = mesh_dir / file;
    geometry::write_stl_binary(path, mesh);
    entries.push_back({rel(path), comp.name, comp.color ? comp.color : part.color});
  }
  return entries;
}

std::vector<VisualEntry> write_visual_meshes(AssemblyPart& part, const std::filesystem::path& mesh_dir, bool simplify,
                                             VisualFileNames* names) {
  return write_visual_meshes(part.mesh, mesh_dir, simplify, names);
}

std::string write_visual_mesh(PartMesh& part, const std::filesystem::path& mesh_dir, VisualFileNames* names) {
  return write_single(part, mesh_dir, names);
}

}  // namespace kinemora::assemble
