#include "kinemora/export/usd.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kinemora/assemble/chains.hpp"
#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::formats {
namespace fs = std::filesystem;
using geometry::Mat3;

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

template <typename T>
std::string shortest(T value) {
  if (value == T(0)) return "0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string f32(double v) { return shortest(static_cast<float>(v)); }
std::string f64(double v) { return shortest(v); }

std::string vec3f(const Triple& v) { return "(" + f32(v[0]) + ", " + f32(v[1]) + ", " + f32(v[2]) + ")"; }
std::string vec3d(const Triple& v) { return "(" + f64(v[0]) + ", " + f64(v[1]) + ", " + f64(v[2]) + ")"; }

struct Quat {
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

std::string quatf(const Quat& q) { return "(" + f32(q.w) + ", " + f32(q.x) + ", " + f32(q.y) + ", " + f32(q.z) + ")"; }

Quat canonical(Eigen::Quaterniond q) {
  q.normalize();
  if (q.w() < 0.0) q.coeffs() *= -1.0;
  return {q.w(), q.x(), q.y(), q.z()};
}

Quat quat_of(const Mat3& rotation) { return canonical(Eigen::Quaterniond(rotation)); }

// a b, as rotations.
Quat compose(const Quat& a, const Quat& b) {
  return canonical(Eigen::Quaterniond(a.w, a.x, a.y, a.z) * Eigen::Quaterniond(b.w, b.x, b.y, b.z));
}

// The rotation taking +X onto the unit direction of `axis`; identity for a
// zero or non-finite axis.
Quat rotation_from_x(const Triple& axis) {
  const Eigen::Vector3d a(axis[0], axis[1], axis[2]);
  const double n = a.norm();
  if (!(n > 0.0) || !std::isfinite(n)) return {};
  return canonical(Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitX(), a / n));
}

struct Principal {
  Triple moments;
  Quat axes;
};

Principal principal_inertia(const engine::InertiaTensor& t) {
  if (t.ixy() == 0.0 && t.ixz() == 0.0 && t.iyz() == 0.0) return {{t.ixx(), t.iyy(), t.izz()}, {}};
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(t.matrix());
  if (solver.info() != Eigen::Success) return {{t.ixx(), t.iyy(), t.izz()}, {}};
  // Eigenvectors have no sign of their own: the largest component of the
  // first two is made positive and the third completes a right-handed frame,
  // so the same tensor always gives the same rotation.
  Eigen::Matrix3d r = solver.eigenvectors();
  for (int c = 0; c < 2; ++c) {
    Eigen::Index at = 0;
    r.col(c).cwiseAbs().maxCoeff(&at);
    if (r(at, c) < 0.0) r.col(c) *= -1.0;
  }
  r.col(2) = r.col(0).cross(r.col(1));
  const Eigen::Vector3d m = solver.eigenvalues();
  return {{m(0), m(1), m(2)}, canonical(Eigen::Quaterniond(r))};
}

bool is_one_axis(JointKind k) {
  return k == JointKind::REVOLUTE || k == JointKind::CONTINUOUS || k == JointKind::PRISMATIC ||
         k == JointKind::SCREW || k == JointKind::PLANAR;
}

// Sibling prim names made unique in the order they are asked for.
class Siblings {
 public:
  void reserve(const std::string& name) { used_.reserve(name); }
  std::string unique(const std::string& raw) { return used_.issue(usd_prim_name(raw)); }

 private:
  UniqueNames used_;
};

class StageText {
 public:
  void line(int depth, const std::string& text) { out_ += std::string(4 * depth, ' ') + text + "\n"; }
  void blank() { out_ += "\n"; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string api_block(const std::vector<std::string>& schemas) {
  std::string list;
  for (std::size_t i = 0; i < schemas.size(); ++i) list += (i ? ", " : "") + std::string("\"") + schemas[i] + "\"";
  return "prepend apiSchemas = [" + list + "]";
}

void open_prim(StageText& s, int depth, const std::string& type, const std::string& name,
               const std::vector<std::string>& schemas) {
  if (schemas.empty()) {
    s.line(depth, "def " + type + " \"" + name + "\"");
  } else {
    s.line(depth, "def " + type + " \"" + name + "\" (");
    s.line(depth + 1, api_block(schemas));
    s.line(depth, ")");
  }
  s.line(depth, "{");
}

// The body's transform: where the URDF sets its link frame at joint value
// zero, a translation alone unless a turned joint frame turns it.
void write_body_pose(StageText& s, const assemble::LinkTree& tree, const std::string& name) {
  s.line(2, "double3 xformOp:translate = " + vec3d(tree.world_origin(name)));
  if (!tree.world_rpy(name)) {
    s.line(2, "uniform token[] xformOpOrder = [\"xformOp:translate\"]");
    return;
  }
  const Quat q = quat_of(tree.placement_of(name)->rotation);
  s.line(2, "quatd xformOp:orient = (" + f64(q.w) + ", " + f64(q.x) + ", " + f64(q.y) + ", " + f64(q.z) + ")");
  s.line(2, "uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:orient\"]");
}

// `filtered`: the bodies this one may not collide with beyond its own
// joint's parent, in order.
// `articulation_root`: the body is the root of a floating articulation (a
// welded one has its root on the weld, JointWriter::anchor).
void write_body(StageText& s, const std::string& prim, const PartMesh& mesh, const assemble::LinkTree& tree,
                const std::string& name, bool articulation_root, const std::vector<std::string>& filtered = {}) {
  const inertia::MassProperties mp = inertia::compute_mass_properties(mesh);
  const bool root = articulation_root && name == tree.root_name;
  // The tensor is in world axes; a turned link reads it in its own.
  const Mat3* turn = tree.turn_of(name);
  const Principal pr = principal_inertia(
      turn ? engine::InertiaTensor::from_matrix(*turn * mp.inertia.matrix() * turn->transpose()) : mp.inertia);
  std::vector<std::string> schemas = {"PhysicsRigidBodyAPI", "PhysicsMassAPI"};
  if (root) schemas.push_back("PhysicsArticulationRootAPI");
  if (!filtered.empty()) schemas.push_back("PhysicsFilteredPairsAPI");
  open_prim(s, 1, "Xform", prim, schemas);
  s.line(2, "float physics:mass = " + f32(mp.mass));
  s.line(2, "point3f physics:centerOfMass = " + vec3f(tree.local_point(name, mp.com)));
  s.line(2, "float3 physics:diagonalInertia = " + vec3f(pr.moments));
  s.line(2, "quatf physics:principalAxes = " + quatf(pr.axes));
  if (filtered.size() == 1) {
    s.line(2, "rel physics:filteredPairs = <" + filtered.front() + ">");
  } else if (!filtered.empty()) {
    std::string targets;
    for (const std::string& path : filtered) targets += (targets.empty() ? "<" : ", <") + path + ">";
    s.line(2, "rel physics:filteredPairs = [" + targets + "]");
  }
  write_body_pose(s, tree, name);
  s.blank();
  open_prim(s, 2, "Mesh", "geom", {"PhysicsCollisionAPI"});
  const auto rows = mesh.faces.rows();
  std::string counts, indices, points;
  for (Eigen::Index i = 0; i < rows; ++i) {
    counts += (i ? ", 3" : "3");
    for (int k = 0; k < 3; ++k) indices += (i || k ? ", " : "") + std::to_string(mesh.faces(i, k));
  }
  for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i) {
    const Triple p = tree.local_point(name, {mesh.vertices(i, 0), mesh.vertices(i, 1), mesh.vertices(i, 2)});
    points += (i ? ", " : "") + vec3f(p);
  }
  s.line(3, "int[] faceVertexCounts = [" + counts + "]");
  s.line(3, "int[] faceVertexIndices = [" + indices + "]");
  s.line(3, "point3f[] points = [" + points + "]");
  s.line(2, "}");
  s.line(1, "}");
}

// A link between two axes of a compound joint: a body with the URDF's token
// mass and no geometry (never the root: it is some joint's child).
void write_massless_body(StageText& s, const std::string& prim, const assemble::LinkTree& tree,
                         const std::string& name) {
  open_prim(s, 1, "Xform", prim, {"PhysicsRigidBodyAPI", "PhysicsMassAPI"});
  s.line(2, "float physics:mass = " + f32(assemble::kTinyMass));
  s.line(2, "float3 physics:diagonalInertia = " +
                vec3f({assemble::kTinyInertiaDiag, assemble::kTinyInertiaDiag, assemble::kTinyInertiaDiag}));
  write_body_pose(s, tree, name);
  s.line(1, "}");
}

// The limits as the URDF has them; other one-axis kinds (screw) keep their own.
std::optional<std::pair<double, double>> written_limits(const JointPrediction& j) {
  if (j.kind == JointKind::CONTINUOUS) return std::nullopt;
  if (const auto limits = assemble::urdf_limits(j)) return limits;
  return j.limits;
}

struct JointWriter {
  StageText& s;
  const std::unordered_map<std::string, std::string>& prim_path;
  const assemble::LinkTree& tree;
  Siblings& names;
  bool first = true;

  void write(const JointPrediction& j, bool loop) {
    std::string type = "PhysicsFixedJoint";
    if (j.kind == JointKind::PRISMATIC) type = "PhysicsPrismaticJoint";
    else if (j.kind == JointKind::SPHERICAL) type = "PhysicsSphericalJoint";
    else if (is_movable(j.kind)) type = "PhysicsRevoluteJoint";
    const bool linear = j.kind == JointKind::PRISMATIC;
    const std::string instance = linear ? "linear" : "angular";
    const bool axis_part = is_one_axis(j.kind) && j.axis.has_value();

    if (!first) s.blank();
    first = false;
    const std::string name = names.unique("j_" + j.child + (loop ? "_loop" : ""));
    open_prim(s, 2, type, name, axis_part ? std::vector<std::string>{"PhysicsDriveAPI:" + instance}
                                         : std::vector<std::string>{});
    s.line(3, "rel physics:body0 = <" + prim_path.at(j.parent) + ">");
    s.line(3, "rel physics:body1 = <" + prim_path.at(j.child) + ">");
    // An articulation is a tree: the pin closing a loop is a joint beside it,
    // which the solver holds as a constraint between the two bodies.
    if (loop) s.line(3, "bool physics:excludeFromArticulation = 1");
    // The joint sits where its parent carries it; each body reads that point
    // (and the joint's frame) in its own frame.
    const Triple at = tree.placed_point(j.parent, j.origin_xyz);
    s.line(3, "point3f physics:localPos0 = " + vec3f(tree.frame_point(j.parent, at)));
    s.line(3, "point3f physics:localPos1 = " + vec3f(tree.frame_point(j.child, at)));
    const auto in_body = [&](const std::string& body, const Quat& q) {
      const assemble::Placement* p = tree.placement_of(body);
      return p ? compose(quat_of(p->rotation.transpose()), q) : q;
    };
    if (axis_part) {
      // The frame's X along the joint's axis in the world, turned with its
      // parent as the URDF turns it.
      const Quat q = rotation_from_x(tree.placed_direction(j.parent, *assemble::world_axis(j)));
      s.line(3, "quatf physics:localRot0 = " + quatf(in_body(j.parent, q)));
      s.line(3, "quatf physics:localRot1 = " + quatf(in_body(j.child, q)));
      s.line(3, "uniform token physics:axis = \"X\"");
      if (const auto limits = written_limits(j)) {
        const double scale = linear ? 1.0 : kDegreesPerRadian;
        s.line(3, "float physics:lowerLimit = " + f32(limits->first * scale));
        s.line(3, "float physics:upperLimit = " + f32(limits->second * scale));
      }
      const std::string p = "drive:" + instance + ":physics:";
      s.line(3, "uniform token " + p + "type = \"force\"");
      // Only a joint of its own drives: a mimic follower moves with its
      // leader and a loop's pin closes a chain the tree's joints move, so a
      // drive holding either at zero would lock the mechanism.
      if (!assemble::is_driven_by_actuator(j) || loop) {
        s.line(3, "float " + p + "stiffness = 0");
        s.line(3, "float " + p + "damping = " + std::string(linear ? "1" : "0.5"));
      } else {
        s.line(3, "float " + p + "stiffness = " + std::string(linear ? "2000" : "1000"));
        s.line(3, "float " + p + "damping = " + std::string(linear ? "200" : "100"));
        s.line(3, "float " + p + "targetPosition = 0");
      }
    } else if (tree.world_rpy(j.parent) || tree.world_rpy(j.child)) {
      // A frame along the world's axes, so two bodies the URDF sets turned
      // are held as they stand.
      s.line(3, "quatf physics:localRot0 = " + quatf(in_body(j.parent, {})));
      s.line(3, "quatf physics:localRot1 = " + quatf(in_body(j.child, {})));
    }
    s.line(2, "}");
  }

  // The root welded to the world: a fixed joint with body1 only (an unset
  // body0 is the world), named as the URDF names its anchor joint. It carries
  // the articulation root, which makes the articulation fixed-base: on the
  // root body it would float, the weld a constraint outside it.
  void anchor(const std::string& root) {
    first = false;
    open_prim(s, 2, "PhysicsFixedJoint", names.unique("j_" + root), {"PhysicsArticulationRootAPI"});
    s.line(3, "rel physics:body1 = <" + prim_path.at(root) + ">");
    s.line(2, "}");
  }
};

}  // namespace

std::string usd_prim_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool ascii_ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (ascii_ident) {
      out += static_cast<char>(c);
      continue;
    }
    out += '_';
    if (c >= 0xC0)  // skip the continuation bytes of one UTF-8 character
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
  }
  if (out.empty() || (out.front() >= '0' && out.front() <= '9')) out.insert(out.begin(), '_');
  return out;
}

std::string usd_stage_text(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                           const std::vector<JointPrediction>& loop_joints, bool anchored,
                           const std::vector<std::pair<std::string, std::string>>& home_contacts) {
  if (parts.empty()) throw ExportError("cannot write a USD stage without parts");
  const assemble::LinkTree tree = assemble::plan_link_tree(parts, joints, std::nullopt, false);
  const assemble::Frames frames = assemble::compute_frames(tree.root_name, tree.children, tree.joint_by_child);

  StageText s;
  s.line(0, "#usda 1.0");
  s.line(0, "(");
  s.line(1, "defaultPrim = \"World\"");
  s.line(1, "metersPerUnit = 1");
  s.line(1, "upAxis = \"Z\"");
  s.line(0, ")");
  s.blank();
  s.line(0, "def Xform \"World\"");
  s.line(0, "{");

  Siblings world_children;
  world_children.reserve("Joints");
  std::unordered_map<std::string, std::string> prim_path;
  std::unordered_map<std::string, std::size_t> built_at;
  for (const auto& name : frames.order) {
    built_at[name] = built_at.size();
    prim_path[name] = "/World/" + world_children.unique(name);
  }
  // Bodies a joint joins never collide with each other; other bodies whose
  // collision geometry overlaps at home would be pushed apart the moment the
  // simulation starts, kicking both and setting a robot at rest in motion.
  // The later body of such a pair filters the earlier, once.
  std::unordered_map<std::string, std::vector<std::string>> overlapping;
  {
    std::set<std::pair<std::string, std::string>> joined;
    const auto join = [&](const std::string& a, const std::string& b) { joined.emplace(std::min(a, b), std::max(a, b)); };
    for (const auto& name : frames.order)
      if (name != tree.root_name) join(tree.joint_by_child.at(name).parent, name);
    for (const auto& j : loop_joints) join(j.parent, j.child);
    for (const auto& [a, b] : home_contacts) {
      if (a == b || !prim_path.count(a) || !prim_path.count(b) || tree.is_massless(a) || tree.is_massless(b)) continue;
      if (!joined.emplace(std::min(a, b), std::max(a, b)).second) continue;
      const bool a_first = built_at.at(a) < built_at.at(b);
      overlapping[a_first ? b : a].push_back(a_first ? a : b);
    }
  }
  for (const auto& name : frames.order) {
    const std::string prim = prim_path.at(name).substr(std::string("/World/").size());
    if (tree.is_massless(name)) {
      write_massless_body(s, prim, tree, name);
    } else {
      // A part hung through the massless bodies of a joint of several axes
      // meets the part they hang from at that joint, as a child meets its
      // parent: a pair PhysX would otherwise collide from the first step.
      std::vector<std::string> filtered;
      if (name != tree.root_name) {
        const auto massless = [&](const std::string& link) { return tree.is_massless(link); };
        const auto above = [&](const std::string& link) -> std::optional<std::string> {
          if (!tree.joint_by_child.contains(link)) return std::nullopt;
          return tree.joint_by_child.at(link).parent;
        };
        const auto up = joints::part_above_massless(tree.joint_by_child.at(name).parent, massless, above);
        if (up && prim_path.count(*up)) filtered.push_back(prim_path.at(*up));
      }
      if (const auto it = overlapping.find(name); it != overlapping.end()) {
        std::vector<std::string> earlier = it->second;
        std::sort(earlier.begin(), earlier.end(),
                  [&](const std::string& a, const std::string& b) { return built_at.at(a) < built_at.at(b); });
        for (const std::string& other : earlier)
          if (std::find(filtered.begin(), filtered.end(), prim_path.at(other)) == filtered.end())
            filtered.push_back(prim_path.at(other));
      }
      write_body(s, prim, parts.at(tree.part_index.at(name)).mesh, tree, name, !anchored, filtered);
    }
    s.blank();
  }

  s.line(1, "def Scope \"Joints\"");
  s.line(1, "{");
  Siblings joint_names;
  JointWriter w{s, prim_path, tree, joint_names};
  if (anchored) w.anchor(tree.root_name);
  for (const auto& name : frames.order)
    if (name != tree.root_name) w.write(tree.joint_by_child.at(name), false);
  for (const auto& j : loop_joints)
    if (j.parent != j.child && prim_path.count(j.parent) && prim_path.count(j.child)) w.write(j, true);
  s.line(1, "}");
  s.line(0, "}");
  return s.take();
}

fs::path export_usd(const std::string& /*robot_name*/, const std::vector<AssemblyPart>& parts,
                    const std::vector<JointPrediction>& joints, const fs::path& out_path,
                    const std::vector<JointPrediction>& loop_joints, bool anchored,
                    const std::vector<std::pair<std::string, std::string>>& home_contacts) {
  const std::string text = usd_stage_text(parts, joints, loop_joints, anchored, home_contacts);
  if (out_path.has_parent_path()) kinemora::make_directories(out_path.parent_path());
  write_text_atomic(out_path, text);
  return out_path;
}

bool usd_available() noexcept { return true; }

}  // namespace kinemora::formats
