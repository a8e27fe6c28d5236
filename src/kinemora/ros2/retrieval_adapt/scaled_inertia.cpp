/*
 * Gives links with a mesh a mass and inertia that fit their rescaled shape. For each link the mesh
 * is loaded once and used at two scales: the old one turns the stored mass into a density, the new
 * one yields the properties that write_inertial stores. Mass thus follows volume instead of
 * staying fixed. The tree must already be rescaled, and `unscaled` must be its state before that.
 */
#include "kinemora/ros2/retrieval_adapt/scaled_inertia.hpp"

#include <exception>
#include <stdexcept>

#include <Eigen/Geometry>

#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// The volume of a cube with 1 mm edges. Dividing a mass by a volume near zero would give an absurd
// density.
constexpr double kSmallestReferenceVolume = 1e-9;

// Points into the tree and owns nothing; both pointers are null when the link has no mesh.
struct MeshSite {
  const XmlElement* element = nullptr;  // the <visual> or <collision>
  const XmlElement* mesh = nullptr;
};

// The tag is the outer loop, so a mesh in a later visual beats one in an earlier collision.
// Elements whose geometry is a plain shape are passed over.
MeshSite first_mesh(const XmlElement& link) {
  for (const char* tag : {"visual", "collision"})
    for (const XmlElement& el : link.children) {
      if (el.name != tag) continue;
      for (const XmlElement& geometry : el.children) {
        if (geometry.name != "geometry") continue;
        if (const XmlElement* mesh = geometry.find("mesh")) return {&el, mesh};
      }
    }
  return {};
}

Eigen::Vector3d mesh_scale(const XmlElement* mesh) {
  const std::string* text = mesh ? mesh->attribute("scale") : nullptr;
  if (!text || text->empty()) return {1, 1, 1};
  // Asks for one slot more than is legal and pads with NaN, so the first NaN tells how many
  // numbers were given. "2" counts one and is used for all axes; "1 2" counts two and throws, and
  // a filled fourth slot throws as well.
  const std::vector<double> v = urdf_floats(text, 4, std::nan(""));
  std::size_t n = 0;
  while (n < v.size() && !std::isnan(v[n])) ++n;
  if (n == 1) return {v[0], v[0], v[0]};
  if (n == 3) return {v[0], v[1], v[2]};
  throw std::invalid_argument("mesh scale needs one or three numbers, got '" + *text + "'");
}

// A missing name is compared as an empty one, and the first match wins.
const XmlElement* link_named(const XmlElement& root, const std::string* name) {
  for (const XmlElement& el : root.children)
    if (el.name == "link") {
      const std::string* n = el.attribute("name");
      if ((n ? *n : std::string()) == (name ? *name : std::string())) return &el;
    }
  return nullptr;
}

// The test is written as m > 0.0 so that NaN fails along with zero and negative values. An
// unreadable mass is treated as absent rather than as an error.
std::optional<double> stored_mass(const XmlElement& link) {
  const XmlElement* inertial = link.find("inertial");
  const XmlElement* mass = inertial ? inertial->find("mass") : nullptr;
  if (!mass) return std::nullopt;
  try {
    const std::string* v = mass->attribute("value");
    const double m = v ? urdf_number(*v) : 0.0;
    return m > 0.0 ? std::optional<double>(m) : std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::string triple_text(double a, double b, double c) {
  return format_general(a) + " " + format_general(b) + " " + format_general(c);
}

}  // namespace

void write_inertial(XmlElement& link, double mass, const Triple& com, const engine::InertiaTensor& tensor,
                    const XmlElement* geometry_origin) {
  XmlElement* inertial = link.find("inertial");
  if (!inertial) inertial = &link.add("inertial");
  // `geometry_origin` must not point inside this inertial, because the old children are destroyed
  // here before it is read.
  inertial->children.clear();
  JointPrediction placement;  // the geometry's pose in the link
  std::string rpy_text = "0 0 0";
  if (geometry_origin) {
    const auto xyz = urdf_floats(geometry_origin->attribute("xyz"), 3);
    const auto rpy = urdf_floats(geometry_origin->attribute("rpy"), 3);
    placement.origin_xyz = {xyz[0], xyz[1], xyz[2]};
    placement.origin_rpy = {rpy[0], rpy[1], rpy[2]};
    rpy_text = triple_text(rpy[0], rpy[1], rpy[2]);
  }
  // The trailing 1.0 makes the translation apply to the point. A centre at (1, 0, 0) under an
  // origin at (0, 0, 1) with a quarter turn of yaw lands at (0, 1, 1).
  const Eigen::Vector4d c = joint_transform(placement) * Eigen::Vector4d(com[0], com[1], com[2], 1.0);
  XmlElement& origin = inertial->add("origin");
  origin.set("xyz", triple_text(c.x(), c.y(), c.z()));
  origin.set("rpy", rpy_text);
  inertial->add("mass").set("value", format_general(mass));
  XmlElement& inertia = inertial->add("inertia");
  inertia.set("ixx", format_general(tensor.ixx()));
  inertia.set("ixy", format_general(tensor.ixy()));
  inertia.set("ixz", format_general(tensor.ixz()));
  inertia.set("iyy", format_general(tensor.iyy()));
  inertia.set("iyz", format_general(tensor.iyz()));
  inertia.set("izz", format_general(tensor.izz()));
}

void recompute_scaled_inertia(XmlElement& root, const SearchPaths& search_paths, const XmlElement& unscaled) {
  const doctor::MeshResolver meshes(std::nullopt, search_paths);
  for (XmlElement& link : root.children) {
    if (link.name != "link") continue;
    const MeshSite site = first_mesh(link);
    if (!site.mesh) continue;
    const std::string* ref = site.mesh->attribute("filename");
    const auto file = meshes.resolve(ref ? std::string_view(*ref) : std::string_view());
    if (!file) continue;
    geometry::TriMesh loaded;
    try {
      loaded = ingest::read_combined_mesh(*file, /*weld=*/true);
    } catch (const std::exception&) {
      continue;
    }
    // Stands outside the try, so a malformed scale reaches the caller, whereas a failed load only
    // skips the link.
    const Eigen::Vector3d now = mesh_scale(site.mesh);
    const std::string* name = link.attribute("name");
    PartMesh part;
    part.name = name ? *name : std::string();
    part.faces = loaded.faces;
    if (const auto mass = stored_mass(link)) {
      const XmlElement* before = link_named(unscaled, name);
      // A link without a counterpart in `unscaled` gives a null mesh and so an old scale of 1.
      const Eigen::Vector3d was = mesh_scale(before ? first_mesh(*before).mesh : nullptr);
      // Vertices are rows, so multiplying by the diagonal on the right scales the x, y and z
      // columns.
      part.vertices = loaded.vertices * was.asDiagonal();
      part.mass = *mass;
      const double volume = inertia::compute_mass_properties(part).volume;
      // With 2 kg in 0.001 m^3 the density is 2000; doubling all three axes makes the volume 0.008
      // and the new mass 16 kg.
      if (volume > kSmallestReferenceVolume) part.density = *mass / volume;
      // The stored mass served the reference run only and belongs to the old size. It is cleared
      // so that the run below goes by density.
      part.mass.reset();
    }
    part.vertices = loaded.vertices * now.asDiagonal();
    const inertia::MassProperties props = inertia::compute_mass_properties(part);
    write_inertial(link, props.mass, props.com, props.inertia, site.element->find("origin"));
  }
}

}  // namespace kinemora::ros2
