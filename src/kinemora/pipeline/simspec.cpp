#include "kinemora/pipeline/simspec.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::pipeline {
namespace {

constexpr double kMinHalf = 0.0001;  // m: a flat part still gets a thin box
constexpr double kMinMass = 0.001;   // kg: no estimated mass below a gram

double r6(double x) { return round_half_even(x, 6); }

Json triple(const Triple& t) { return Json::array({r6(t[0]), r6(t[1]), r6(t[2])}); }

const char* type_name(JointKind kind) {
  switch (kind) {
    case JointKind::REVOLUTE: return "revolute";
    case JointKind::CONTINUOUS: return "continuous";
    case JointKind::PRISMATIC: return "prismatic";
    case JointKind::SPHERICAL: return "spherical";
    default: return "fixed";  // fixed, and the kinds the browser engine has no joint for
  }
}

// Centre and half extents of the box around the rows of `v`.
std::pair<Triple, Triple> vertex_box(const Vertices& v) {
  Triple centre{}, half{};
  for (int a = 0; a < 3; ++a) {
    const double mn = v.col(a).minCoeff();
    const double mx = v.col(a).maxCoeff();
    centre[a] = (mn + mx) / 2.0;
    half[a] = std::max((mx - mn) / 2.0, kMinHalf);
  }
  return std::pair{centre, half};
}

// The part's box where the URDF puts it at joint value zero: a link below a
// joint frame that carries its child turned (the link tree's `placed`, or a
// link turn) has its vertices moved so before they are boxed; any other part
// is boxed as its CAD vertices stand.
std::optional<std::pair<Triple, Triple>> placed_box(const AssemblyPart& part, const assemble::LinkTree* tree) {
  const std::string& name = part.mesh.name;
  if (!tree || !tree->frame.count(name) || (!tree->placement_of(name) && !tree->turn_of(name)))
    return simspec_box(part);
  const auto& v = part.mesh.vertices;
  if (v.size() == 0) return std::nullopt;
  // placed_point is a turn and a shift: its columns and its image of zero.
  geometry::Mat3 turn;
  for (int a = 0; a < 3; ++a) {
    Triple e{0.0, 0.0, 0.0};
    e[a] = 1.0;
    const Triple d = tree->placed_direction(name, e);
    turn.col(a) = geometry::Vec3(d[0], d[1], d[2]);
  }
  const Triple shift = tree->placed_point(name, Triple{0.0, 0.0, 0.0});
  Vertices placed = v * turn.transpose();
  placed.rowwise() += Eigen::RowVector3d(shift[0], shift[1], shift[2]);
  return vertex_box(placed);
}

}  // namespace

std::optional<std::pair<Triple, Triple>> simspec_box(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  if (v.size() == 0) return std::nullopt;
  return vertex_box(v);
}

double simspec_mass(const AssemblyPart& part, const Triple& half) {
  const auto& m = part.mesh;
  if (m.mass && *m.mass != 0.0) return *m.mass;
  const double volume = 8.0 * half[0] * half[1] * half[2];
  const double density = (m.density && *m.density != 0.0) ? *m.density : kSimspecDefaultDensity;
  return std::max(volume * density, kMinMass);
}

Json build_simspec(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  // Where the URDF sets each link at joint value zero: a joint frame whose
  // child carries its turn moves and turns the whole subtree below it.
  std::optional<assemble::LinkTree> planned;
  if (!parts.empty()) planned = assemble::plan_link_tree(parts, joints, std::nullopt, false);
  const assemble::LinkTree* tree = planned ? &*planned : nullptr;
  // A joint's point and axis as its parent carries them there.
  const auto placed_at = [&](const JointPrediction& j) {
    return tree && tree->frame.count(j.parent) ? tree->placed_point(j.parent, j.origin_xyz) : j.origin_xyz;
  };
  Json links = Json::array();
  std::vector<std::string> link_order;
  std::set<std::string> link_names;
  for (const auto& part : parts) {
    const auto box = placed_box(part, tree);
    if (!box) continue;
    Json link = Json::object();
    link["name"] = part.mesh.name;
    link["mass"] = r6(simspec_mass(part, box->second));
    Json b = Json::object();
    b["center"] = triple(box->first);
    b["half"] = triple(box->second);
    link["box"] = std::move(b);
    links.push_back(std::move(link));
    if (link_names.insert(part.mesh.name).second) link_order.push_back(part.mesh.name);
  }
  // A compound joint is a chain of hinges through links that hold no part
  // (no geometry, a token mass): each such link gets a body of its own at
  // the hinges' crossing point, or the chain's joints would be left out and
  // the child below them would hang from nothing.
  std::set<std::string> part_names, parent_names;
  for (const auto& part : parts) part_names.insert(part.mesh.name);
  for (const auto& j : joints) parent_names.insert(j.parent);
  const auto add_massless = [&](const std::string& name, const Triple& at) {
    if (part_names.count(name) || !parent_names.count(name) || !link_names.insert(name).second) return;
    Json link = Json::object();
    link["name"] = name;
    link["mass"] = r6(kMinMass);
    Json b = Json::object();
    b["center"] = triple(at);
    b["half"] = triple(Triple{kMinHalf, kMinHalf, kMinHalf});
    link["box"] = std::move(b);
    links.push_back(std::move(link));
    link_order.push_back(name);
  };
  for (const auto& j : joints) add_massless(j.child, placed_at(j));
  std::set<std::string> children;
  for (const auto& j : joints) children.insert(j.child);
  Json roots = Json::array();
  for (const auto& name : link_order)
    if (!children.count(name)) roots.push_back(name);

  Json out_joints = Json::array();
  for (const auto& j : joints) {
    if (!link_names.count(j.parent) || !link_names.count(j.child)) continue;
    Json o = Json::object();
    o["parent"] = j.parent;
    o["child"] = j.child;
    o["type"] = type_name(j.kind);
    // In world directions, as the anchor is: a turned joint frame's axis too,
    // and both where the parent holds them at joint value zero.
    const std::optional<Triple> axis = assemble::world_axis(j);
    o["axis"] = triple(axis && tree && tree->frame.count(j.parent) ? tree->placed_direction(j.parent, *axis)
                                                                     : axis.value_or(Triple{0.0, 0.0, 1.0}));
    o["anchor"] = triple(placed_at(j));
    o["lower"] = j.limits ? Json(r6(j.limits->first)) : Json();
    o["upper"] = j.limits ? Json(r6(j.limits->second)) : Json();
    o["actuated"] = j.actuated ? Json(*j.actuated) : Json();
    out_joints.push_back(std::move(o));
  }

  Json doc = Json::object();
  doc["schema"] = kSimspecSchema;
  doc["up_axis"] = "z";
  doc["roots"] = std::move(roots);
  doc["links"] = std::move(links);
  doc["joints"] = std::move(out_joints);
  return doc;
}

void take_model_masses(Json& spec, const engine::Robot& model) {
  std::map<std::string, double> mass;
  for (const auto& link : model.links)
    if (link.inertial) mass.emplace(link.name, link.inertial->mass);
  if (!spec.contains("links")) return;
  for (auto& link : spec.at("links")) {
    const auto it = mass.find(link.at("name").get<std::string>());
    if (it != mass.end()) link["mass"] = r6(it->second);
  }
}

}  // namespace kinemora::pipeline
