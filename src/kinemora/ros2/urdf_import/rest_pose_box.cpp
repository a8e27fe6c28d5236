/*
 * Measures a robot by reducing each geometry to points and growing one box around them in the root
 * frame. world_aabb reads the joints afresh from the tree, takes link poses from
 * link_world_transforms and asks geometry_local_corners for the points of each collision or visual
 * element. An unusable mesh merely contributes nothing, while a malformed number that is read ends
 * the whole measurement with an exception.
 */
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"

#include <exception>
#include <map>

#include <Eigen/Geometry>

#include "kinemora/ingest/loader.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

double number_or_zero(const XmlElement& el, std::string_view key) {
  const std::string* text = el.attribute(key);
  return text ? urdf_number(*text) : 0.0;
}

// Arguments are half extents. For round shapes the corners lie outside the surface, so a turned
// shape measures larger than it is: a sphere of radius 1 turned 45 degrees about z reaches about
// 1.414 along x.
std::vector<Eigen::Vector3d> box_corners(double a, double b, double c) {
  std::vector<Eigen::Vector3d> out;
  for (double x : {-a, a})
    for (double y : {-b, b})
      for (double z : {-c, c}) out.emplace_back(x, y, z);
  return out;
}

// The pose of an element's <origin> in its link's frame.
Eigen::Matrix4d origin_transform(const XmlElement& el) {
  // The record only carries the two origin triples, so elements and joints share joint_transform's
  // rotation order.
  JointPrediction j;
  if (const XmlElement* origin = el.find("origin")) {
    const auto xyz = urdf_floats(origin->attribute("xyz"), 3);
    const auto rpy = urdf_floats(origin->attribute("rpy"), 3);
    j.origin_xyz = {xyz[0], xyz[1], xyz[2]};
    j.origin_rpy = {rpy[0], rpy[1], rpy[2]};
  }
  return joint_transform(j);
}

}  // namespace

std::optional<std::filesystem::path> resolve_mesh_path(std::string_view ref, const SearchPaths& search_paths) {
  return doctor::MeshResolver(std::nullopt, search_paths).resolve(ref);
}

std::optional<std::vector<Eigen::Vector3d>> geometry_local_corners(const XmlElement& geometry,
                                                                   const doctor::MeshResolver& meshes) {
  if (const XmlElement* mesh = geometry.find("mesh")) {
    const std::string* ref = mesh->attribute("filename");
    const auto file = meshes.resolve(ref ? std::string_view(*ref) : std::string_view());
    if (!file) return std::nullopt;
    geometry::TriMesh loaded;
    try {
      loaded = ingest::read_combined_mesh(*file, /*weld=*/false);
    } catch (const std::exception&) {
      // A mesh that fails to load is treated like one that is not found, so the other geometry can
      // still be measured.
      return std::nullopt;
    }
    // Outside the try block, so a malformed scale throws; it is read only once the mesh has
    // loaded.
    const auto s = urdf_floats(mesh->attribute("scale"), 3, 1.0);
    std::vector<Eigen::Vector3d> out;
    out.reserve(static_cast<std::size_t>(loaded.num_vertices()));
    for (Eigen::Index i = 0; i < loaded.vertices.rows(); ++i)
      out.emplace_back(loaded.vertices(i, 0) * s[0], loaded.vertices(i, 1) * s[1], loaded.vertices(i, 2) * s[2]);
    return out;
  }
  if (const XmlElement* box = geometry.find("box")) {
    const auto size = urdf_floats(box->attribute("size"), 3);
    return box_corners(size[0] / 2, size[1] / 2, size[2] / 2);
  }
  if (const XmlElement* cyl = geometry.find("cylinder")) {
    const double r = number_or_zero(*cyl, "radius");
    // Only the length is halved, as the radius is already a half extent: radius 0.1 and length 0.4
    // give 0.1, 0.1, 0.2.
    return box_corners(r, r, number_or_zero(*cyl, "length") / 2);
  }
  if (const XmlElement* sphere = geometry.find("sphere")) {
    const double r = number_or_zero(*sphere, "radius");
    return box_corners(r, r, r);
  }
  return std::nullopt;
}

std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> world_aabb(const XmlElement& root,
                                                                      const SearchPaths& search_paths) {
  const doctor::MeshResolver meshes(std::nullopt, search_paths);
  const auto transforms = link_world_transforms(root, joints_from_urdf(root));
  std::map<std::string, const XmlElement*> links;
  for (const XmlElement& el : root.children)
    if (el.name == "link") {
      const std::string* name = el.attribute("name");
      // The pointers refer into root.children. With repeated names the last element supplies the
      // geometry.
      links[name ? *name : std::string()] = &el;
    }
  std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> box;
  for (const auto& [name, world] : transforms) {
    const auto link = links.find(name);
    // A joint may name a child that no <link> declares; it has a pose but no geometry.
    if (link == links.end()) continue;
    bool measured = false;
    for (const char* tag : {"collision", "visual"}) {
      // Tested between tags and not between elements, so all collision elements of a link count
      // before visuals are skipped.
      if (measured) break;
      for (const XmlElement& el : link->second->children) {
        if (el.name != tag) continue;
        const XmlElement* geometry = el.find("geometry");
        if (!geometry) continue;
        const auto points = geometry_local_corners(*geometry, meshes);
        // Leaves measured untouched, so a link whose collision meshes all fail falls back to its
        // visuals.
        if (!points || points->empty()) continue;
        // The element's origin applies first, taking points into the link frame, then the link's
        // pose.
        const Eigen::Matrix4d m = world * origin_transform(el);
        for (const Eigen::Vector3d& p : *points) {
          const Eigen::Vector3d w = (m * p.homogeneous()).head<3>();
          // Seeded with the first point and not with zeros, which would pull the root origin into
          // the box: points at x = 1 and 3 must span 2, not 3.
          if (!box) box.emplace(w, w);
          box->first = box->first.cwiseMin(w);
          box->second = box->second.cwiseMax(w);
        }
        measured = true;
      }
    }
  }
  return box;
}

// A single point yields three zeros, which callers can tell apart from the empty result of an
// unmeasured model.
std::optional<std::array<double, 3>> bounding_box_extents(const XmlElement& root, const SearchPaths& search_paths) {
  const auto box = world_aabb(root, search_paths);
  if (!box) return std::nullopt;
  const Eigen::Vector3d d = box->second - box->first;
  return std::array<double, 3>{d.x(), d.y(), d.z()};
}

}  // namespace kinemora::ros2
