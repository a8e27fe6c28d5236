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

}  // namespace

std::optional<std::pair<Triple, Triple>> simspec_box(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  if (v.size() == 0) return std::nullopt;
  Triple centre{}, half{};
  for (int a = 0; a < 3; ++a) {
    const double mn = v.col(a).minCoeff();
    const double mx = v.col(a).maxCoeff();
    centre[a] = (mn + mx) / 2.0;
    half[a] = std::max((mx - mn) / 2.0, kMinHalf);
  }
  return std::pair{centre, half};
}

double simspec_mass(const AssemblyPart& part, const Triple& half) {
  const auto& m = part.mesh;
  if (m.mass && *m.mass != 0.0) return *m.mass;
  const double volume = 8.0 * half[0] * half[1] * half[2];
  const double density = (m.density && *m.density != 0.0) ? *m.density : kSimspecDefaultDensity;
  return std::max(volume * density, kMinMass);
}

Json build_simspec(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  Json links = Json::array();
  std::vector<std::string> link_order;
  std::set<std::string> link_names;
  for (const auto& part : parts) {
    const auto box = simspec_box(part);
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
  for (const auto& j : joints) add_massless(j.child, j.origin_xyz);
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
    // In world directions, as the anchor is: a turned joint frame's axis too.
    o["axis"] = triple(assemble::world_axis(j).value_or(Triple{0.0, 0.0, 1.0}));
    o["anchor"] = triple(j.origin_xyz);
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
