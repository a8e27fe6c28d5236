#include "kinemora/export/sdf.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kinemora/assemble/chains.hpp"
#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/assemble/link_geometry.hpp"
#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/assemble/visual_meshes.hpp"
#include "kinemora/engine/model.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/inertia/mass_properties.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::formats {

namespace fs = std::filesystem;
using assemble::joint_name;
using assemble::neg;
using geometry::Mat3;

std::string sdf_number(double value) { return format_general(value, 9); }

std::string sdf_vector(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    out += values[i] == 0.0 ? std::string("0") : sdf_number(values[i]);
  }
  return out;
}

std::string sdf_vector(const Triple& values) { return sdf_vector(std::vector<double>(values.begin(), values.end())); }

std::string sdf_pose(const Triple& xyz, const Triple& rpy) { return sdf_vector(xyz) + " " + sdf_vector(rpy); }

namespace {

constexpr Triple kZero{0.0, 0.0, 0.0};
constexpr Triple kUnitZ{0.0, 0.0, 1.0};
constexpr char kModelFrame[] = "__model__";
constexpr double kColourDim = 0.4;

// Names of one model: the tree's own names are reserved up front and kept as
// they are, so they match the URDF; every other name is made unique.
class ModelNames {
 public:
  void reserve(const std::string& name) { used_.reserve(name); }
  std::string unique(const std::string& base) { return used_.issue(base); }

 private:
  UniqueNames used_;
};

struct Writer {
  XmlElement& model;
  const assemble::LinkTree& tree;
  ModelNames& names;
  std::vector<std::string>& warnings;
  const engine::Robot* urdf;  // the URDF written beside this model, when there is one
};

std::string colour_channel(double v) { return format_general(v, 4); }

double clamp_channel(double v) { return std::isnan(v) ? 1.0 : std::max(0.0, std::min(1.0, v)); }

void emit_material(XmlElement& visual, const std::optional<Rgba>& color) {
  if (!color) return;
  Rgba c;
  for (int i = 0; i < 4; ++i) c[i] = clamp_channel((*color)[i]);
  auto& m = visual.add("material");
  m.add("ambient", colour_channel(c[0] * kColourDim) + " " + colour_channel(c[1] * kColourDim) + " " +
                       colour_channel(c[2] * kColourDim) + " " + colour_channel(c[3]));
  m.add("diffuse",
        colour_channel(c[0]) + " " + colour_channel(c[1]) + " " + colour_channel(c[2]) + " " + colour_channel(c[3]));
  m.add("specular", "0.1 0.1 0.1 1");
}

void mesh_geometry(XmlElement& geometry, const std::string& uri) { geometry.add("mesh").add("uri", uri); }

// The sizes the URDF beside this model gives the same primitive, so both
// files collide with one shape.
void prim_geometry(XmlElement& geometry, const PrimitiveCollision& prim, const std::string& link) {
  const std::vector<double> dims = assemble::floored_prim_dims(prim);
  const auto need = [&](std::size_t n) {
    if (dims.size() < n)
      throw ExportError("collision " + prim.shape + " of link " + quote_for_message(link) + " needs " +
                        std::to_string(n) + " dims, has " + std::to_string(dims.size()));
  };
  if (prim.shape == "box") {
    geometry.add("box").add("size", sdf_vector(dims));
  } else if (prim.shape == "cylinder") {
    need(2);
    auto& c = geometry.add("cylinder");
    c.add("radius", sdf_number(dims[0]));
    c.add("length", sdf_number(dims[1]));
  } else if (prim.shape == "sphere") {
    need(1);
    geometry.add("sphere").add("radius", sdf_number(dims[0]));
  } else {
    throw ExportError("unknown primitive shape: " + quote_for_message(prim.shape));
  }
}

// The link's geometry as the URDF places it in its link: at minus the frame
// origin, turned by the link's turn when it has one (link_tree.hpp).
struct LinkPlace {
  const assemble::LinkTree& tree;
  const std::string& name;
  const Mat3* turn() const { return tree.turn_of(name); }
  Triple point(const Triple& p) const { return tree.local_point(name, p); }
  // The mesh files' own origin (their vertices are world points).
  Triple mesh_origin() const { return turn() ? point(kZero) : neg(tree.frame.at(name)); }
  Triple rpy(const Triple& world = kZero) const { return assemble::turned_rpy(turn(), world); }
};

void emit_inertial(XmlElement& link, const PartMesh& mesh, const LinkPlace& at) {
  const inertia::MassProperties mp = inertia::compute_mass_properties(mesh);
  auto& in = link.add("inertial");
  in.add("pose", sdf_pose(at.point(mp.com), at.rpy()));
  in.add("mass", sdf_number(mp.mass));
  auto& t = in.add("inertia");
  t.add("ixx", sdf_number(mp.inertia.ixx()));
  t.add("ixy", sdf_number(mp.inertia.ixy()));
  t.add("ixz", sdf_number(mp.inertia.ixz()));
  t.add("iyy", sdf_number(mp.inertia.iyy()));
  t.add("iyz", sdf_number(mp.inertia.iyz()));
  t.add("izz", sdf_number(mp.inertia.izz()));
}

// A link between two axes of a compound joint: no geometry, the URDF's token mass.
void emit_token_inertial(XmlElement& link) {
  auto& in = link.add("inertial");
  in.add("mass", sdf_number(assemble::kTinyMass));
  auto& t = in.add("inertia");
  for (const char* d : {"ixx", "iyy", "izz"}) t.add(d, sdf_number(assemble::kTinyInertiaDiag));
  for (const char* o : {"ixy", "ixz", "iyz"}) t.add(o, sdf_number(0.0));
}

std::string visual_reference(const PartMesh& mesh, const fs::path& mesh_dir, assemble::VisualFileNames& files,
                             std::vector<fs::path>& written) {
  std::error_code ec;
  if (mesh.visual_path && fs::exists(*mesh.visual_path, ec)) return assemble::rel(*mesh.visual_path);
  PartMesh copy = mesh;  // the parts are the caller's; only the file is new
  const std::string uri = assemble::write_visual_mesh(copy, mesh_dir, &files);
  if (copy.visual_path) written.push_back(*copy.visual_path);
  return uri;
}

void emit_visual_collision(XmlElement& link, const PartMesh& mesh, const LinkPlace& at, const fs::path& mesh_dir,
                           assemble::VisualFileNames& files, std::vector<fs::path>& written) {
  const std::string uri = visual_reference(mesh, mesh_dir, files, written);
  auto& vis = link.add("visual");
  vis.set("name", mesh.name + "_visual");
  vis.add("pose", sdf_pose(at.mesh_origin(), at.rpy()));
  mesh_geometry(vis.add("geometry"), uri);
  emit_material(vis, mesh.color);

  const auto collision = [&](std::size_t k) -> XmlElement& {
    return link.add("collision").set("name", mesh.name + "_collision_" + std::to_string(k));
  };
  if (!mesh.collision_primitives.empty()) {
    for (std::size_t k = 0; k < mesh.collision_primitives.size(); ++k) {
      const auto& prim = mesh.collision_primitives[k];
      auto& col = collision(k);
      col.add("pose", sdf_pose(at.point(prim.xyz), at.rpy(prim.rpy)));
      prim_geometry(col.add("geometry"), prim, mesh.name);
    }
  } else {
    for (std::size_t k = 0; k < mesh.collision_paths.size(); ++k) {
      auto& col = collision(k);
      col.add("pose", sdf_pose(at.mesh_origin(), at.rpy()));
      mesh_geometry(col.add("geometry"), assemble::rel(fs::path(mesh.collision_paths[k])));
    }
  }
}

XmlElement& joint_head(XmlElement& model, const std::string& name, const std::string& type, const std::string& parent,
                       const std::string& child) {
  auto& j = model.add("joint");
  j.set("name", name).set("type", type);
  j.add("parent", parent);
  j.add("child", child);
  return j;
}

// A limit in the shortest digits that read back to the same double (a whole
// number without ".0"): the URDF writes its limits so, and nine digits would
// put a bound past the URDF's own (6.283185307 as 6.28318531).
std::string sdf_limit(double value) {
  return std::isfinite(value) ? shortest_number(value) : sdf_number(value);
}

// The URDF joint a tree joint of this model stands for: the one of the same
// name and the same motion (a revolute here is a revolute or continuous
// joint there, a prismatic one a prismatic one), else none. The screw is a
// rotation and a slide in the URDF, so no one URDF joint speaks for it.
const engine::Joint* urdf_counterpart(const Writer& w, const std::string& name, const std::string& type) {
  if (!w.urdf) return nullptr;
  const engine::Joint* j = w.urdf->find_joint(name);
  if (!j) return nullptr;
  if (type == "revolute" && (j->type == engine::JointType::REVOLUTE || j->type == engine::JointType::CONTINUOUS))
    return j;
  if (type == "prismatic" && j->type == engine::JointType::PRISMATIC) return j;
  return nullptr;
}

// An actuator bound or dynamics value as the URDF states it; a value that is
// not finite is left to the simulator's default (unlimited, undamped), which
// is what the URDF means by it and what a simulator can read.
void add_drive_value(XmlElement& parent, const char* tag, double value) {
  if (std::isfinite(value)) parent.add(tag, shortest_number(value));
}

// `drive`: the URDF joint whose effort, velocity, damping and friction the
// axis carries, so a simulator reading this model drives and damps the joint
// as one reading the URDF does.
void axis_block(XmlElement& joint, const Triple& axis, double lower, double upper,
                const engine::Joint* drive = nullptr) {
  auto& a = joint.add("axis");
  a.add("xyz", sdf_vector(axis)).set("expressed_in", kModelFrame);
  if (drive && drive->dynamics) {
    auto& d = a.add("dynamics");
    add_drive_value(d, "damping", drive->dynamics->damping);
    add_drive_value(d, "friction", drive->dynamics->friction);
  }
  auto& lim = a.add("limit");
  lim.add("lower", sdf_limit(lower));
  lim.add("upper", sdf_limit(upper));
  if (drive && drive->limits) {
    add_drive_value(lim, "effort", drive->limits->effort);
    add_drive_value(lim, "velocity", drive->limits->velocity);
  }
}

// The link's pose in the model: where the URDF sets its frame at joint value zero.
std::string link_pose(const assemble::LinkTree& tree, const std::string& link) {
  return sdf_pose(tree.world_origin(link), tree.world_rpy(link).value_or(kZero));
}

// A massless link of a planar chain, where the URDF's chain sets it: at the
// frame of the chain's child.
void tiny_link(XmlElement& model, const std::string& name, const assemble::LinkTree& tree, const std::string& at) {
  auto& link = model.add("link");
  link.set("name", name);
  link.add("pose", link_pose(tree, at));
  emit_token_inertial(link);
}

// A joint's axis (a world direction of the CAD) in the model frame: turned
// and moved with its parent, as the URDF's joint frame is.
Triple model_axis(const Writer& w, const JointPrediction& j, const Triple& world) {
  return w.tree.placed_direction(j.parent, world);
}

void emit_screw(Writer& w, const JointPrediction& j, const std::string& name) {
  double lead = j.screw_lead.value_or(assemble::kDefaultScrewLead);
  if (lead == 0.0 || !std::isfinite(lead)) {
    w.warnings.push_back("[WARNING] SDF export: screw joint " + quote_for_message(name) + " has lead " +
                         sdf_number(lead) + "; written with the default lead of " +
                         sdf_number(assemble::kDefaultScrewLead) + " m per turn.");
    lead = assemble::kDefaultScrewLead;
  }
  auto& e = joint_head(w.model, name, "screw", j.parent, j.child);
  // The simulator reads the pitch in radians per metre with the opposite
  // sense of the lead: a positive lead advances along +axis on a positive turn.
  e.add("thread_pitch", sdf_number(-2.0 * std::numbers::pi / lead));
  const auto [lo, hi] = j.limits.value_or(kDefaultScrewLimits);
  axis_block(e, model_axis(w, j, j.axis.value_or(kUnitZ)), lo, hi);
}

void emit_planar(Writer& w, const JointPrediction& j, bool loop) {
  const std::string& c = j.child;
  const auto basis = assemble::orthonormal_basis(j.axis);
  const std::string suffix = loop ? "_loop" : "";
  const std::string lx = w.names.unique(c + "__planar_x");
  const std::string ly = w.names.unique(c + "__planar_y");
  tiny_link(w.model, lx, w.tree, c);
  tiny_link(w.model, ly, w.tree, c);
  const std::string base = joint_name(c);
  const std::string jx = w.names.unique(base + "_px" + suffix);
  const std::string jy = w.names.unique(base + "_py" + suffix);
  const std::string jn = loop ? w.names.unique(base + suffix) : base;
  const auto drive = [&](const std::string& name, const char* type) {
    return loop ? nullptr : urdf_counterpart(w, name, type);
  };
  axis_block(joint_head(w.model, jx, "prismatic", j.parent, lx), model_axis(w, j, basis.u), -kPlanarTravel,
             kPlanarTravel, drive(jx, "prismatic"));
  axis_block(joint_head(w.model, jy, "prismatic", lx, ly), model_axis(w, j, basis.v), -kPlanarTravel,
             kPlanarTravel, drive(jy, "prismatic"));
  axis_block(joint_head(w.model, jn, "revolute", ly, c), model_axis(w, j, basis.n), -assemble::kDefaultRevoluteLimit,
             assemble::kDefaultRevoluteLimit, drive(jn, "revolute"));
}

void emit_joint(Writer& w, const JointPrediction& j, bool loop) {
  if (j.kind == JointKind::PLANAR) return emit_planar(w, j, loop);
  const std::string name = loop ? w.names.unique(joint_name(j.child) + "_loop") : joint_name(j.child);
  if (j.kind == JointKind::SCREW) return emit_screw(w, j, name);

  std::string type = "fixed";
  if (j.kind == JointKind::PRISMATIC) type = "prismatic";
  else if (j.kind == JointKind::SPHERICAL) type = "ball";
  else if (is_movable(j.kind)) type = "revolute";

  auto& e = joint_head(w.model, name, type, j.parent, j.child);
  // In the child's frame: the point where the parent carries the joint.
  if (loop) e.add("pose", sdf_pose(w.tree.frame_point(j.child, w.tree.placed_point(j.parent, j.origin_xyz))));
  if (type == "fixed" || type == "ball") return;

  std::pair<double, double> limits{-assemble::kDefaultRevoluteLimit, assemble::kDefaultRevoluteLimit};
  if (j.kind == JointKind::CONTINUOUS) limits = {-kContinuousLimit, kContinuousLimit};
  else if (j.limits) limits = *j.limits;
  else if (type == "prismatic") limits = assemble::kDefaultPrismaticLimits;
  // Expressed in the model frame: the world direction of an axis its joint
  // frame turns.
  axis_block(e, model_axis(w, j, assemble::world_axis(j).value_or(kUnitZ)), limits.first, limits.second,
             loop ? nullptr : urdf_counterpart(w, name, type));
}

}  // namespace

SdfExport export_sdf(const std::string& robot_name, const std::vector<AssemblyPart>& parts,
                     const std::vector<JointPrediction>& joints, const fs::path& mesh_dir, const fs::path& out_path,
                     const std::vector<JointPrediction>& loop_joints, bool anchored, const engine::Robot* urdf) {
  if (parts.empty()) throw ExportError("cannot write an SDF model without parts");
  kinemora::make_directories(mesh_dir);

  // The URDF's tree, without the fixed joints it adds for unreached parts.
  const assemble::LinkTree tree = assemble::plan_link_tree(parts, joints, std::nullopt, false);
  const assemble::Frames frames = assemble::compute_frames(tree.root_name, tree.children, tree.joint_by_child);

  SdfExport result;
  result.path = out_path;

  ModelNames names;
  for (const auto& link : frames.order) names.reserve(link);
  for (const auto& link : frames.order)
    if (link != tree.root_name || anchored) names.reserve(joint_name(link));

  // Visual files already on disk keep their names; new ones never take them.
  assemble::VisualFileNames files;
  for (const auto& p : parts)
    if (p.mesh.visual_path) files.owner.emplace(p.mesh.visual_path->filename().string(), p.mesh.name);

  XmlElement sdf("sdf");
  sdf.set("version", "1.9");
  XmlElement& model = sdf.add("model");
  model.set("name", robot_name);

  for (const auto& name : frames.order) {
    auto& link = model.add("link");
    link.set("name", name);
    link.add("pose", link_pose(tree, name));
    if (tree.is_massless(name)) {
      emit_token_inertial(link);
      continue;
    }
    const PartMesh& mesh = parts.at(tree.part_index.at(name)).mesh;
    const LinkPlace at{tree, name};
    emit_inertial(link, mesh, at);
    emit_visual_collision(link, mesh, at, mesh_dir, files, result.mesh_files);
  }

  if (anchored) {
    // Welded as the URDF is: the root fixed to the world, named as the URDF names it.
    auto& anchor = model.add("joint");
    anchor.set("name", joint_name(tree.root_name)).set("type", "fixed");
    anchor.add("parent", "world");
    anchor.add("child", tree.root_name);
  }
  Writer w{model, tree, names, result.warnings, urdf};
  for (const auto& name : frames.order)
    if (name != tree.root_name) emit_joint(w, tree.joint_by_child.at(name), false);
  for (const auto& j : loop_joints)
    if (j.parent != j.child && frames.frame.count(j.parent) && frames.frame.count(j.child)) emit_joint(w, j, true);

  std::vector<std::string> left_out;
  std::unordered_set<std::string> seen;
  for (const auto& p : parts)
    if (!frames.frame.count(p.mesh.name) && seen.insert(p.mesh.name).second) left_out.push_back(p.mesh.name);
  if (!left_out.empty()) {
    std::string list;
    for (std::size_t i = 0; i < left_out.size(); ++i) list += (i ? ", " : "") + quote_for_message(left_out[i]);
    result.warnings.push_back("[WARNING] SDF export: " + std::to_string(left_out.size()) +
                              " part(s) not connected to the root link " + quote_for_message(tree.root_name) +
                              " were left out of the SDF model: " + list);
  }

  write_text_atomic(out_path, xml_document_text(std::move(sdf)));
  return result;
}

}  // namespace kinemora::formats
