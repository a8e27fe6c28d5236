#include "kinemora/assemble/visual_meshes.hpp"

#include <utf8proc.h>

#include "kinemora/collision/simplify.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/text.hpp"

namespace kinemora::assemble {
namespace {

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string write_single(PartMesh& part, const std::filesystem::path& mesh_dir, VisualFileNames* names) {
  const bool light = part.visual_vertices.has_value() && part.visual_faces.has_value();
  geometry::TriMesh mesh{light ? *part.visual_vertices : part.vertices, light ? *part.visual_faces : part.faces};
  const std::string stem = safe_stem(part.name);
  const std::string file = names ? names->claim(stem, "_visual.stl", part.name) : stem + "_visual.stl";
  const auto path = mesh_dir / file;
  geometry::write_stl_binary(path, mesh);
  part.visual_path = path;
  return rel(path);
}

}  // namespace

std::string VisualFileNames::claim(const std::string& stem, const std::string& suffix, const std::string& link) {
  for (int k = 1;; ++k) {
    std::string file = k == 1 ? stem + suffix : stem + "_" + std::to_string(k) + suffix;
    auto it = owner.find(file);
    if (it == owner.end()) {
      owner.emplace(file, link);
      return file;
    }
    if (it->second == link) return file;
  }
}

std::string safe_stem(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + i),
                              static_cast<utf8proc_ssize_t>(name.size() - i), &cp);
    if (n <= 0) {  // invalid byte: replaced like any other unsafe character
      out.push_back('_');
      i += 1;
      continue;
    }
    if (cp == '-' || cp == '_' || is_letter_or_digit(static_cast<char32_t>(cp)))
      out.append(name.substr(i, static_cast<std::size_t>(n)));
    else
      out.push_back('_');
    i += static_cast<std::size_t>(n);
  }
  return out.empty() ? "part" : out;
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
  const std::string stem = safe_stem(part.name);
  for (std::size_t i = 0; i < part.visual_components.size(); ++i) {
    const auto& comp = part.visual_components[i];
    auto [v, f] = display_geometry(comp.vertices, comp.faces, simplify);
    geometry::TriMesh mesh{std::move(v), std::move(f)};
    const std::string base = stem + "_v" + std::to_string(i) + "_" + safe_stem(comp.name);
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
