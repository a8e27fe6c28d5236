// Mesh references made to work from any folder, before anything reads a mesh
// or the fixed URDF lands next to none of them.
#include <optional>
#include <system_error>

#include "kinemora/ros2/doctor/repair.hpp"

namespace kinemora::ros2::doctor {

namespace {

using formats::XmlElement;

// A relative path that resolves nowhere still names a file beside the source
// URDF; kept as written, it would name one beside the fixed file instead, in
// another folder, and every reader would look for the mesh in the wrong place.
std::optional<std::filesystem::path> beside_the_source(const std::string& filename, const MeshResolver& resolver) {
  if (!resolver.urdf_dir() || filename.find("://") != std::string::npos) return std::nullopt;
  const std::filesystem::path reference(filename);
  if (reference.is_absolute()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(*resolver.urdf_dir(), ec);
  if (ec) return std::nullopt;
  return (dir / reference).lexically_normal();
}

void rewrite_below(XmlElement& el, const MeshResolver& resolver) {
  for (XmlElement& child : el.children) {
    if (child.name == "mesh") {
      const std::string* filename = child.attribute("filename");
      if (filename != nullptr && !filename->empty()) {
        if (const auto found = resolver.resolve(*filename)) {
          std::error_code ec;
          std::filesystem::path absolute = std::filesystem::canonical(*found, ec);
          if (ec) absolute = std::filesystem::absolute(*found).lexically_normal();
          child.set("filename", absolute.generic_string());
        } else if (const auto authored = beside_the_source(*filename, resolver)) {
          child.set("filename", authored->generic_string());
        }
      }
    }
    rewrite_below(child, resolver);
  }
}

// The first <mesh> reached by <tag>/geometry/mesh, in document order.
const XmlElement* first_mesh_on_path(const XmlElement& link, std::string_view tag, const XmlElement** owner) {
  for (const XmlElement& el : link.children) {
    if (el.name != tag) continue;
    for (const XmlElement& geometry : el.children) {
      if (geometry.name != "geometry") continue;
      if (const XmlElement* mesh = geometry.find("mesh")) {
        *owner = &el;
        return mesh;
      }
    }
  }
  return nullptr;
}

}  // namespace

void rewrite_mesh_paths(XmlElement& root, const MeshResolver& mesh_resolver) { rewrite_below(root, mesh_resolver); }

std::optional<MeshGeometry> find_mesh_geometry(const XmlElement& link) {
  for (const std::string_view tag : {"collision", "visual"}) {
    const XmlElement* owner = nullptr;
    const XmlElement* mesh = first_mesh_on_path(link, tag, &owner);
    if (mesh == nullptr) continue;
    const std::string* filename = mesh->attribute("filename");
    if (filename != nullptr && !filename->empty()) return MeshGeometry{owner, mesh};
  }
  return std::nullopt;
}

std::optional<std::string> find_mesh_uri(const XmlElement& link) {
  const auto found = find_mesh_geometry(link);
  if (!found) return std::nullopt;
  return *found->mesh->attribute("filename");
}

}  // namespace kinemora::ros2::doctor
