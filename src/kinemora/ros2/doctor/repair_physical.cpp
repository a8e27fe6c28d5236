// The physical repairs: a convex-hull collision proxy for a link that has a
// visual mesh and no collision, an inertial recomputed from the link's
// geometry in the link frame, and a token inertial for a link that moves
// without any mass.
#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/ros2/doctor/number_attribute.hpp"
#include "kinemora/ros2/doctor/repair.hpp"

namespace kinemora::ros2::doctor {

namespace fs = std::filesystem;
using formats::XmlElement;

namespace {

constexpr const char* kMeshNotResolvable = "mesh not resolvable -- skipped";
// Used when neither a resolvable mesh nor a usable primitive gives the link a solid; the constant
// above is for a collision repair whose visual mesh is not found.
constexpr const char* kNoPhysicalGeometry = "mesh not resolvable -- physical repair skipped, structural-only";

// The view points into the element's own string, so it must be used before that attribute is
// changed.
std::optional<std::string_view> attribute_text(const XmlElement& el, std::string_view key) {
  const std::string* text = el.attribute(key);
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Reads three entries without a check, so `v` must hold at least three; the callers here ask
// `parse_floats` for 3.
Triple triple(const std::vector<double>& v) { return {v[0], v[1], v[2]}; }

// The pose of a visual's or collision's geometry in the link frame.
Eigen::Isometry3d geometry_pose(const XmlElement& owner) {
  const XmlElement* origin = owner.find("origin");
  if (origin == nullptr) return Eigen::Isometry3d::Identity();
  return geometry::make_transform(triple(parse_floats(attribute_text(*origin, "xyz"), 3)),
                                  triple(parse_floats(attribute_text(*origin, "rpy"), 3)));
}

// The mesh file's vertices scaled by the <mesh> scale and placed by the
// owner's origin: the mesh as the link sees it.
geometry::TriMesh mesh_in_link_frame(const geometry::TriMesh& mesh, const XmlElement& mesh_el,
                                     const XmlElement& owner) {
  const std::vector<double> scale = parse_floats(attribute_text(mesh_el, "scale"), 3, 1.0);
  Vertices v = mesh.vertices;
  // Scale works along the mesh's own axes and so comes before the pose. With scale 2 2 2 and
  // origin xyz 0 0 1, vertex (1, 0, 0) lands at (2, 0, 1); the other order would scale the offset
  // too and give (2, 0, 2).
  for (Eigen::Index c = 0; c < 3; ++c) v.col(c) *= scale[static_cast<std::size_t>(c)];
  geometry::TriMesh placed{geometry::transform_points(v, geometry_pose(owner)), mesh.faces};
  // A mirroring scale turns the surface inside out; wind it back.
  if (scale[0] * scale[1] * scale[2] < 0.0) placed.faces.col(1).swap(placed.faces.col(2));
  return placed;
}

std::string general(double x, int digits) { return format_general(x, digits); }

// The common result of the mesh and primitive paths, so `repair_inertia` checks, writes and
// reports both in the same way.
struct Properties {
  double mass;
  Triple com;
  engine::InertiaValues inertia;
  std::string method;
  bool watertight;
};

// Uniform solid of one primitive, about its centre, in the geometry frame.
std::optional<std::pair<double, Eigen::Matrix3d>> primitive_solid(const XmlElement& shape,
                                                                  std::optional<double> stated_mass,
                                                                  std::string& method) {
  double volume = 0.0;
  Eigen::Vector3d per_mass;  // diagonal of the inertia of unit mass
  if (shape.name == "box") {
    const std::vector<double> s = parse_floats(attribute_text(shape, "size"), 3);
    // Size 1 2 3 gives volume 6 and a unit-mass diagonal of 13/12, 10/12, 5/12: each axis uses the
    // two sides across it.
    volume = std::abs(s[0] * s[1] * s[2]);
    per_mass = {(s[1] * s[1] + s[2] * s[2]) / 12.0, (s[0] * s[0] + s[2] * s[2]) / 12.0,
                (s[0] * s[0] + s[1] * s[1]) / 12.0};
  } else if (shape.name == "cylinder") {
    const double r = number_attribute(shape, "radius");
    const double h = number_attribute(shape, "length");
    volume = std::numbers::pi * r * r * std::abs(h);
    // The cylinder's axis is z, so x and y share one value. Radius 1 and length 2 give 7/12 for
    // both and 1/2 about z.
    const double side = (3.0 * r * r + h * h) / 12.0;
    per_mass = {side, side, r * r / 2.0};
  } else if (shape.name == "sphere") {
    const double r = number_attribute(shape, "radius");
    volume = 4.0 / 3.0 * std::numbers::pi * std::abs(r * r * r);
    per_mass = Eigen::Vector3d::Constant(0.4 * r * r);
  } else {
    // Any other shape, a mesh or a capsule included, gives no solid here, and the caller moves on
    // to the next shape.
    return std::nullopt;
  }
  // Written as a negated comparison so that a NaN volume is refused as well. A missing radius
  // reads as 0, makes the volume 0 and ends here too.
  if (!(volume > 0.0) || !std::isfinite(volume)) return std::nullopt;
  method = "primitive_" + shape.name;
  // A stated mass wins over the density estimate. Inertia is proportional to mass, so the
  // unit-mass diagonal only needs multiplying by whichever mass was chosen.
  const double mass = stated_mass ? *stated_mass : inertia::DEFAULT_DENSITY * volume;
  return std::pair{mass, Eigen::Matrix3d(per_mass.asDiagonal()) * mass};
}

// The first box, cylinder or sphere of the link's collisions, else of its
// visuals, as a solid in the link frame.
std::optional<Properties> primitive_properties(const XmlElement& link, std::optional<double> stated_mass) {
  // All collisions are tried before any visual, whatever their order in the document. A shape that
  // yields no solid does not end the search.
  for (const std::string_view tag : {"collision", "visual"}) {
    for (const XmlElement& owner : link.children) {
      if (owner.name != tag) continue;
      const XmlElement* geometry = owner.find("geometry");
      if (geometry == nullptr) continue;
      for (const XmlElement& shape : geometry->children) {
        std::string method;
        const auto solid = primitive_solid(shape, stated_mass, method);
        if (!solid) continue;
        const Eigen::Isometry3d pose = geometry_pose(owner);
        const Eigen::Matrix3d r = pose.linear();
        // Turns the tensor from geometry axes to link axes; a quarter turn about z swaps ixx and
        // iyy. The origin's offset is not added to the tensor, which stays about the solid's
        // centre; `com` carries the offset.
        const Eigen::Matrix3d tensor = r * solid->second * r.transpose();
        const Eigen::Vector3d com = pose.translation();
        // The tensor values go in as ixx, iyy, izz, ixy, ixz, iyz, diagonal first. The closing
        // `true` is the watertight flag, as an analytic solid has no open surface.
        return Properties{solid->first,
                          {com.x(), com.y(), com.z()},
                          {tensor(0, 0), tensor(1, 1), tensor(2, 2), tensor(0, 1), tensor(0, 2), tensor(1, 2)},
                          method,
                          true};
      }
    }
  }
  return std::nullopt;
}

std::optional<double> stated_mass_of(const XmlElement& link) {
  const XmlElement* inertial = link.find("inertial");
  const XmlElement* mass = inertial ? inertial->find("mass") : nullptr;
  if (mass == nullptr) return std::nullopt;
  const auto value = read_number_attribute(*mass, "value");
  // Zero, negative, non-finite or unreadable masses count as not stated, so a `value` of "0" does
  // not force a massless result.
  if (value && *value > 0.0 && std::isfinite(*value)) return value;
  return std::nullopt;
}

// The mesh file as one triangle mesh; a file the reader takes but that holds
// no triangle is no mesh either.
geometry::TriMesh load_mesh(const fs::path& path) {
  geometry::TriMesh mesh = ingest::read_combined_mesh(path);
  // Throwing lets both callers report an empty mesh through the same handler as a file that fails
  // to load.
  if (mesh.faces.rows() == 0) throw std::runtime_error("'" + path.filename().string() + "' holds no triangles");
  return mesh;
}

std::string failure_text(const std::exception& e) { return std::string("mesh failed to load: ") + e.what(); }

}  // namespace

// Nothing is returned when the link has a collision already or no visual mesh; a mesh that cannot
// be found or turned into a hull gives an action marked not applied. The link is changed only
// after the hull file has been written, so a failed write leaves no reference to it.
std::optional<RepairAction> repair_collision(XmlElement& link, const MeshResolver& mesh_resolver,
                                             const fs::path& out_dir, HullNames& hull_names) {
  const std::string target = display_name(link.attribute("name"));
  if (link.find("collision") != nullptr) return std::nullopt;
  const XmlElement* owner = nullptr;
  const XmlElement* mesh_el = nullptr;
  for (const XmlElement& visual : link.children) {
    if (visual.name != "visual") continue;
    for (const XmlElement& geometry : visual.children) {
      if (geometry.name != "geometry") continue;
      if ((mesh_el = geometry.find("mesh")) != nullptr) break;
    }
    if (mesh_el != nullptr) {
      // The visual is kept along with its mesh because its origin places the vertices. Both
      // pointers reach into the link's children, so they are used up before `link.add` changes
      // that list.
      owner = &visual;
      break;
    }
  }
  if (mesh_el == nullptr) return std::nullopt;
  const std::string* filename = mesh_el->attribute("filename");
  const auto resolved = (filename && !filename->empty()) ? mesh_resolver.resolve(*filename) : std::nullopt;
  if (!resolved) return RepairAction{target, "add_collision_hull", false, kMeshNotResolvable};

  geometry::TriMesh hull;
  // Only loading, placing and hull building are caught. Errors from creating the folder or writing
  // the file go on to the caller.
  try {
    hull = geometry::convex_hull_or_throw(mesh_in_link_frame(load_mesh(*resolved), *mesh_el, *owner));
  } catch (const std::exception& e) {
    return RepairAction{target, "add_collision_hull", false, failure_text(e)};
  }
  make_directories(out_dir);
  // Different link names can become the same safe stem; `hull_names` keeps their files apart
  // within a run.
  const fs::path hull_path = out_dir / (hull_names.issue(safe_file_stem(target) + "_hull") + ".stl");
  geometry::write_stl_binary(hull_path, hull);
  std::error_code ec;
  // `canonical` needs an existing path, so this has to follow the write.
  fs::path absolute = fs::canonical(hull_path, ec);
  if (ec) absolute = fs::absolute(hull_path).lexically_normal();
  // No origin or scale is written: the hull's vertices are already scaled and in the link frame,
  // and stating either again would apply it twice.
  link.add("collision").add("geometry").add("mesh").set("filename", absolute.generic_string());
  return RepairAction{target, "add_collision_hull", true, "convex hull -> " + hull_path.string()};
}

// A resolvable mesh comes first, primitives second. A mesh that resolves but fails to load ends
// the repair with an unapplied action and does not fall back to primitives. In `repair_urdf` this
// runs after `repair_collision`, so a link that just got a hull is measured by that hull, since
// collisions are searched first.
std::optional<RepairAction> repair_inertia(XmlElement& link, const MeshResolver& mesh_resolver) {
  const std::string target = display_name(link.attribute("name"));
  // Nothing to recompute from: the stated tensor is the author's to mend,
  // and the report says so rather than passing over it.
  if (link.find("visual") == nullptr && link.find("collision") == nullptr)
    return RepairAction{target, "recompute_inertia", false,
                        "the link has no geometry to recompute its inertia from; state a physical <inertia> tensor"};
  // Copied out now because `write_inertial` later clears the element that holds it.
  const std::optional<double> stated_mass = stated_mass_of(link);

  std::optional<Properties> props;
  const auto mesh_geometry = find_mesh_geometry(link);
  // The dereference holds because `find_mesh_geometry` returns only meshes with a non-empty
  // filename.
  const auto resolved = mesh_geometry ? mesh_resolver.resolve(*mesh_geometry->mesh->attribute("filename"))
                                      : std::nullopt;
  if (resolved) {
    geometry::TriMesh mesh;
    try {
      mesh = load_mesh(*resolved);
    } catch (const std::exception& e) {
      return RepairAction{target, "recompute_inertia", false, failure_text(e)};
    }
    const geometry::TriMesh placed = mesh_in_link_frame(mesh, *mesh_geometry->mesh, *mesh_geometry->owner);
    PartMesh part;
    part.name = target;
    part.vertices = placed.vertices;
    part.faces = placed.faces;
    part.mass = stated_mass;
    const inertia::MassProperties mp = inertia::compute_mass_properties(part);
    props = Properties{mp.mass, mp.com, mp.inertia.values(), mp.method, mp.watertight};
  } else {
    props = primitive_properties(link, stated_mass);
  }
  if (!props) return RepairAction{target, "recompute_inertia", false, kNoPhysicalGeometry};
  // Geometry placed by numbers that are not finite gives an inertial of NaN:
  // writing it would hide the fault behind an applied repair.
  const engine::InertiaValues& t = props->inertia;
  // Checked before `write_inertial` clears anything, so a refused result leaves the link's
  // existing inertial untouched.
  for (const double v : {props->mass, props->com[0], props->com[1], props->com[2], t.ixx, t.iyy, t.izz, t.ixy, t.ixz,
                         t.iyz}) {
    if (!std::isfinite(v))
      return RepairAction{target, "recompute_inertia", false,
                          "the recomputed inertial is not finite (the link's geometry holds numbers that are not "
                          "finite)"};
  }

  write_inertial(link, props->mass, props->com, props->inertia);
  return RepairAction{target, "recompute_inertia", true,
                      "method=" + props->method + " watertight=" + (props->watertight ? "True" : "False") +
                          " mass=" + general(props->mass, 4) + "kg"};
}

// Replaces whatever the first inertial held. Three equal positive moments form a physically
// possible tensor, as each is no more than the sum of the other two (1e-6 against 2e-6).
RepairAction seed_inertial(XmlElement& link) {
  const double d = kSeedInertiaDiag;
  write_inertial(link, kSeedMass, {0.0, 0.0, 0.0}, {d, d, d, 0.0, 0.0, 0.0});
  return RepairAction{display_name(link.attribute("name")), "seed_inertial", true,
                      "seeded mass=" + general(kSeedMass, 6) + "kg inertia=" + general(d, 6) +
                          " kg*m^2 at the link origin (not measured)"};
}

RepairAction drop_empty_inertial(XmlElement& link) {
  // Removes every direct inertial child, whereas `write_inertial` touches only the first.
  std::erase_if(link.children, [](const XmlElement& e) { return e.name == "inertial"; });
  return RepairAction{display_name(link.attribute("name")), "drop_empty_inertial", true,
                      "removed the <inertial> of mass 0 (a frame without geometry needs none)"};
}

void write_inertial(XmlElement& link, double mass, const Triple& com, const engine::InertiaValues& tensor) {
  XmlElement* inertial = link.find("inertial");
  if (inertial == nullptr) {
    inertial = &link.add("inertial");
  } else {
    // Clearing the children avoids a second mass or tensor beside the new one, while the element
    // keeps its place in the link.
    inertial->children.clear();
    inertial->text.clear();
  }
  // The rotation is zero because the callers here pass a tensor already expressed along the link's
  // axes; keeping an old rpy would turn it again.
  inertial->add("origin")
      .set("xyz", general(com[0], 6) + " " + general(com[1], 6) + " " + general(com[2], 6))
      .set("rpy", "0 0 0");
  inertial->add("mass").set("value", general(mass, 6));
  inertial->add("inertia")
      .set("ixx", general(tensor.ixx, 6))
      .set("ixy", general(tensor.ixy, 6))
      .set("ixz", general(tensor.ixz, 6))
      .set("iyy", general(tensor.iyy, 6))
      .set("iyz", general(tensor.iyz, 6))
      .set("izz", general(tensor.izz, 6));
}

}  // namespace kinemora::ros2::doctor
