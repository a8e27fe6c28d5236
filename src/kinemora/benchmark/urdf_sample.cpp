/*
 * Builds a benchmark sample from a loosely parsed URDF. sample_from_urdf poses the links at zero,
 * meshes their visuals in world coordinates, lets moved_bodies regroup links under bare moving
 * frames, and then emits parts and the joints between them. The order matters: the regrouping
 * needs to know which links yielded geometry, and joints are kept only once the parts are known.
 * Mesh files are reached through resolve_mesh_reference, which keeps reads inside the robot
 * folder.
 */
#include "kinemora/benchmark/urdf_sample.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "kinemora/benchmark/primitives.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"

namespace kinemora::benchmark {

namespace fs = std::filesystem;

namespace {

// Both paths are made canonical first, so links and ".." are resolved before comparing; a path
// that cannot be resolved counts as outside. Comparing by path component matters: for the folder
// /r/bot, /r/bot/m.stl gives "m.stl" and passes, while /r/bot2/m.stl gives "../bot2/m.stl" and is
// refused, though a text prefix test would accept it. The folder itself gives "." and is refused
// too.
bool inside(const fs::path& candidate, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(candidate, ec);
  if (ec) return false;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path rel = real.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

geometry::TriMesh read_with_ingest(const fs::path& path) {
  ingest::LoadOptions options;
  options.segment = false;
  std::vector<geometry::TriMesh> pieces;
  for (const AssemblyPart& part : ingest::load_assembly(path, options)) pieces.push_back({part.mesh.vertices, part.mesh.faces});
  geometry::TriMesh merged;
  Eigen::Index nv = 0, nf = 0;
  for (const auto& p : pieces) {
    nv += p.vertices.rows();
    nf += p.faces.rows();
  }
  merged.vertices.resize(nv, 3);
  merged.faces.resize(nf, 3);
  nv = nf = 0;
  for (const auto& p : pieces) {
    merged.vertices.middleRows(nv, p.vertices.rows()) = p.vertices;
    // Face indices count from the start of their own piece, so they are shifted by the vertices
    // already written: after a piece of 4 vertices, index 0 of the next becomes 4.
    merged.faces.middleRows(nf, p.faces.rows()) = p.faces.array() + nv;
    nv += p.vertices.rows();
    nf += p.faces.rows();
  }
  return merged;
}

// Row counts are taken before resizing because they are the offset for the new faces.
// conservativeResize keeps the rows already there, which a plain resize need not do. An empty
// `into` works as a start, with offset 0.
void append_mesh(geometry::TriMesh& into, const geometry::TriMesh& more) {
  const Eigen::Index nv = into.vertices.rows(), nf = into.faces.rows();
  into.vertices.conservativeResize(nv + more.vertices.rows(), 3);
  into.faces.conservativeResize(nf + more.faces.rows(), 3);
  into.vertices.bottomRows(more.vertices.rows()) = more.vertices;
  into.faces.bottomRows(more.faces.rows()) = more.faces.array() + nv;
}

// The visual's mesh in its own frame, or absent.
std::optional<geometry::TriMesh> visual_mesh(const engine::LooseVisual& visual, const MeshSource& source) {
  // A primitive takes precedence over a mesh file. An unknown kind or a wrong number of sizes
  // leaves the mesh empty, so the visual is dropped.
  if (visual.primitive) {
    const auto& s = visual.primitive->sizes;
    geometry::TriMesh mesh;
    if (visual.primitive->kind == "box" && s.size() == 3) mesh = box_mesh(s[0], s[1], s[2]);
    if (visual.primitive->kind == "sphere" && s.size() == 1) mesh = icosphere_mesh(s[0]);
    if (visual.primitive->kind == "cylinder" && s.size() == 2) mesh = cylinder_mesh(s[0], s[1]);
    if (mesh.empty()) return std::nullopt;
    return mesh;
  }
  if (!visual.mesh_filename) return std::nullopt;
  const auto file = resolve_mesh_reference(*visual.mesh_filename, source);
  if (!file) return std::nullopt;
  geometry::TriMesh mesh;
  try {
    mesh = source.read ? source.read(*file) : read_with_ingest(*file);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable mesh file costs only this visual
  }
  if (mesh.vertices.rows() == 0 || mesh.empty()) return std::nullopt;
  // Scaling happens in the mesh's own axes, before the caller applies the visual's pose; after a
  // rotation the factors would stretch the wrong directions.
  if (visual.mesh_scale) {
    for (int k = 0; k < 3; ++k) mesh.vertices.col(k) *= (*visual.mesh_scale)[static_cast<std::size_t>(k)];
  }
  return mesh;
}

void transform(geometry::TriMesh& mesh, const Eigen::Isometry3d& pose) {
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i)
    mesh.vertices.row(i) = (pose * Eigen::Vector3d(mesh.vertices.row(i).transpose())).transpose();
}

bool articulated(const std::string& type) {
  return type == "revolute" || type == "continuous" || type == "prismatic";
}


// Which part carries each link's mesh: a link without geometry that an
// articulated joint moves from a body with geometry stands for the whole body
// that joint moves, itself and every link hanging from it by fixed joints (a
// bare flange frame with a gripper bolted on), so the joint is scored instead
// of dropped. Where the moving side is bare too, nothing is gained and the
// links stay as they are. Only the absorbed links are listed, under the moved
// link's name; joints are taken in declaration order.
std::map<std::string, std::string> moved_bodies(const engine::LooseUrdf& urdf,
                                                const std::set<std::string>& with_geometry) {
  std::map<std::string, std::vector<std::string>> fixed_children;
  for (const engine::LooseJoint& joint : urdf.joints)
    if (joint.type == "fixed") fixed_children[joint.parent].push_back(joint.child);
  // All heads are gathered before any walk, so a walk stops at a moving bare link even when its
  // joint is declared later.
  std::set<std::string> heads;
  for (const engine::LooseJoint& joint : urdf.joints)
    if (articulated(joint.type) && !with_geometry.count(joint.child)) heads.insert(joint.child);
  std::map<std::string, std::string> owner;
  std::set<std::string> solid = with_geometry;  // bodies with geometry so far
  std::set<std::string> done;
  for (const engine::LooseJoint& joint : urdf.joints) {
    const std::string& head = joint.child;
    // The insert marks a head as handled even if the parent test below then fails, so only the
    // first joint that moves it is considered.
    if (!heads.count(head) || !done.insert(head).second) continue;
    const auto parent_body = owner.find(joint.parent);
    // The parent may itself have been absorbed, so its body is tested. Example: a revolute joint
    // moves bare "flange" from solid "arm", and solid "gripper" is fixed to "flange". The walk
    // maps "gripper" to "flange" and adds "flange" to `solid`, so a later joint from "gripper" to
    // another bare link passes this test.
    if (!solid.count(parent_body == owner.end() ? joint.parent : parent_body->second)) continue;
    std::vector<std::string> open{head};
    while (!open.empty()) {
      // Copied, not referenced, because pop_back destroys the element.
      const std::string at = open.back();
      open.pop_back();
      const auto it = fixed_children.find(at);
      if (it == fixed_children.end()) continue;
      for (const std::string& child : it->second) {
        // A link reached twice (a malformed description) keeps its first body.
        if (heads.count(child) || owner.count(child)) continue;
        owner.emplace(child, head);
        if (with_geometry.count(child)) solid.insert(head);
        open.push_back(child);
      }
    }
  }
  return owner;
}

}  // namespace

std::optional<fs::path> resolve_mesh_reference(const std::string& reference, const MeshSource& source) {
  std::vector<fs::path> candidates;
  constexpr std::string_view kPackage = "package://";
  constexpr std::string_view kFile = "file://";
  if (reference.starts_with(kPackage)) {
    const std::string rest = reference.substr(kPackage.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const fs::path package = rest.substr(0, slash);
    const fs::path inner = rest.substr(slash + 1);
    candidates = {source.robot_dir / package / inner, source.robot_dir / inner, source.urdf_dir / inner,
                  source.urdf_dir.parent_path() / inner};
  } else {
    std::string ref = reference.starts_with(kFile) ? reference.substr(kFile.size()) : reference;
    if (fs::path(ref).is_absolute()) return std::nullopt;
    candidates = {source.urdf_dir / ref};
  }
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec) || ec || !inside(c, source.robot_dir)) continue;
    const auto size = fs::file_size(c, ec);
    if (ec || size > source.max_mesh_bytes) continue;
    return c.lexically_normal();
  }
  return std::nullopt;
}

std::optional<geometry::TriMesh> link_world_mesh(const engine::LooseLink& link, const Eigen::Isometry3d& link_world,
                                                 const MeshSource& source) {
  geometry::TriMesh merged;
  for (const engine::LooseVisual& visual : link.visuals) {
    auto mesh = visual_mesh(visual, source);
    if (!mesh) continue;
    // Applied right to left: the visual's origin takes the mesh into the link frame, then the link
    // pose takes it into the world.
    transform(*mesh, link_world * visual.origin.value_or(Eigen::Isometry3d::Identity()));
    append_mesh(merged, *mesh);
  }
  if (merged.empty()) return std::nullopt;
  return merged;
}

RobotSample sample_from_urdf(const engine::LooseUrdf& urdf, const std::string& name, const std::string& license_spdx,
                             const MeshSource& source) {
  const auto world = engine::zero_pose_link_transforms(urdf);
  RobotSample sample{name, license_spdx, {}, {}};
  std::map<std::string, geometry::TriMesh> link_mesh;
  std::set<std::string> with_geometry;
  for (const engine::LooseLink& link : urdf.links) {
    const auto pose = world.find(link.name);
    if (pose == world.end()) continue;  // in a joint cycle no root reaches: no pose at zero
    if (auto mesh = link_world_mesh(link, pose->second, source)) {
      link_mesh.emplace(link.name, std::move(*mesh));
      with_geometry.insert(link.name);
    }
  }
  const std::map<std::string, std::string> owner = moved_bodies(urdf, with_geometry);
  const auto body = [&](const std::string& link) {
    const auto it = owner.find(link);
    return it == owner.end() ? link : it->second;
  };
  // Each body's mesh: its own link's, then its absorbed links' in link order.
  std::map<std::string, geometry::TriMesh> body_mesh;
  for (const engine::LooseLink& link : urdf.links)
    if (const auto it = link_mesh.find(link.name); it != link_mesh.end()) append_mesh(body_mesh[body(link.name)], it->second);
  std::set<std::string> have_mesh;
  // Walking the links, not the name-sorted map, keeps the parts in the URDF's link order.
  for (const engine::LooseLink& link : urdf.links) {
    if (owner.count(link.name)) continue;
    const auto it = body_mesh.find(link.name);
    if (it == body_mesh.end() || it->second.empty()) continue;
    sample.parts.push_back(ingest::mesh_to_part(link.name, it->second));
    have_mesh.insert(link.name);
  }
  for (const engine::LooseJoint& joint : urdf.joints) {
    const std::string parent = body(joint.parent), child_body = body(joint.child);
    if (parent == child_body) continue;  // inside one rigid body
    if (!have_mesh.count(parent) || !have_mesh.count(child_body)) continue;
    GroundTruthJoint gt{parent, child_body, joint.type, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const bool moves = articulated(joint.type);
    // Looked up by the joint's own child link, not by the body's name, since origin and axis
    // belong to that link's frame even when it was absorbed.
    if (const auto child = world.find(joint.child); child != world.end()) {
      gt.world_origin = child->second.translation();
      if (joint.axis && moves) {
        // Only the rotation applies, as an axis is a direction. An axis of (0, 0, 2) in an
        // unrotated frame has norm 2 and becomes (0, 0, 1).
        const Eigen::Vector3d axis = child->second.linear() * *joint.axis;
        const double n = axis.norm();
        if (n > 1e-9) gt.world_axis = axis / n;
      }
    }
    if (joint.lower && joint.upper) gt.limits = std::make_pair(*joint.lower, *joint.upper);
    // For a moving joint a missing effort means false, not absent; other types leave the field
    // absent.
    if (moves) gt.actuated = joint.effort.has_value() && *joint.effort > 0.0;
    sample.gt_joints.push_back(std::move(gt));
  }
  if (sample.parts.size() < 2) throw std::runtime_error("'" + name + "' yielded < 2 parts with geometry");
  return sample;
}

RobotSample load_sample_from_file(const fs::path& urdf_path, const std::string& name, const std::string& license_spdx,
                                  const std::optional<fs::path>& robot_dir) {
  engine::LooseUrdf urdf;
  try {
    urdf = engine::parse_urdf_loosely(read_text_file(urdf_path));
  } catch (const std::exception& e) {
    throw std::runtime_error("failed to load '" + urdf_path.string() + "': " + e.what());
  }
  MeshSource source;
  // A bare file name has an empty parent path, which cannot be made canonical, so `inside` would
  // refuse every mesh; "." stands for the same folder.
  source.urdf_dir = urdf_path.parent_path().empty() ? fs::path(".") : urdf_path.parent_path();
  source.robot_dir = robot_dir.value_or(source.urdf_dir);
  return sample_from_urdf(urdf, name.empty() ? urdf_path.string() : name, license_spdx, source);
}

}  // namespace kinemora::benchmark
