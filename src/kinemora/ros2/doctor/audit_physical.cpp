// What a physics engine needs of every link with geometry, and of every link
// that moves, read from the URDF text alone (no mesh file is opened; the
// resolver only looks files up).
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/engine/inertia.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/doctor/audit.hpp"
#include "kinemora/ros2/doctor/number_attribute.hpp"

namespace kinemora::ros2::doctor {

namespace {

using formats::XmlElement;

engine::InertiaValues inertia_values(const XmlElement& inertia) {
  return {number_attribute(inertia, "ixx"), number_attribute(inertia, "iyy"), number_attribute(inertia, "izz"),
          number_attribute(inertia, "ixy"), number_attribute(inertia, "ixz"), number_attribute(inertia, "iyz")};
}

// At or below this mass Gazebo's URDF reader takes a link for massless (its
// test of a mass against zero allows 1e-6) and drops it with its joint and
// everything below it.
constexpr double kGazeboMassFloor = 1e-6;  // kg

// The mass the link's <inertial> states, when it has one.
std::optional<double> stated_mass(const XmlElement& link) {
  const XmlElement* inertial = link.find("inertial");
  const XmlElement* mass = inertial ? inertial->find("mass") : nullptr;
  if (mass == nullptr) return std::nullopt;
  return number_attribute(*mass, "value");
}

bool weighs(const XmlElement& link) {
  const std::optional<double> mass = stated_mass(link);
  return mass && *mass > kGazeboMassFloor && std::isfinite(*mass);
}

struct MovingWithoutMass {
  std::string joint;          // the joint it moves on
  std::optional<double> mass; // the positive mass it states, at or below the floor
};

// The links that move on a joint of their own yet carry no mass a simulator
// keeps: the child of a joint other than fixed when neither it nor a link
// welded directly to it by a fixed joint states a mass above
// kGazeboMassFloor. MuJoCo refuses the whole model for such a body (it counts
// the mass of directly welded bodies only), and Gazebo's URDF reader drops it
// with everything below it, joint and all; a frame on a fixed joint is no
// such body, and the root moves on no joint. A link with geometry counts only
// for a positive mass at or below the floor: one of no positive mass is the
// geometry audit's ("bad_mass").
std::map<std::string, MovingWithoutMass> massless_moving_links(const XmlElement& root) {
  std::map<std::string, const XmlElement*> links;
  for (const XmlElement& el : root.children) {
    if (el.name == "link") links.emplace(display_name(el.attribute("name")), &el);
  }
  std::map<std::string, std::string> moves_on;  // child link -> its joint
  std::map<std::string, std::vector<std::string>> welded_below;
  for (const XmlElement& joint : root.children) {
    if (joint.name != "joint") continue;
    const XmlElement* parent = joint.find("parent");
    const XmlElement* child = joint.find("child");
    const std::string* type = joint.attribute("type");
    if (parent == nullptr || child == nullptr || type == nullptr) continue;
    const std::string c = display_name(child->attribute("link"));
    if (*type == "fixed") {
      welded_below[display_name(parent->attribute("link"))].push_back(c);
    } else {
      moves_on.emplace(c, display_name(joint.attribute("name")));
    }
  }
  const auto named_weighs = [&](const std::string& name) {
    const auto l = links.find(name);
    return l != links.end() && weighs(*l->second);
  };
  std::map<std::string, MovingWithoutMass> out;
  for (const auto& [name, joint] : moves_on) {
    const auto link = links.find(name);
    if (link == links.end() || weighs(*link->second)) continue;
    const std::optional<double> mass = stated_mass(*link->second);
    const bool positive = mass && *mass > 0.0;
    const bool has_geometry = link->second->find("visual") != nullptr || link->second->find("collision") != nullptr;
    if (has_geometry && !positive) continue;
    const auto below = welded_below.find(name);
    if (below != welded_below.end() && std::any_of(below->second.begin(), below->second.end(), named_weighs)) continue;
    out.emplace(name, MovingWithoutMass{joint, positive ? mass : std::nullopt});
  }
  return out;
}

bool has_geometry(const XmlElement& link) {
  return link.find("visual") != nullptr || link.find("collision") != nullptr;
}

// Whether the link states an <inertial> whose mass reads as exactly 0.
bool states_zero_mass(const XmlElement& link) {
  const XmlElement* inertial = link.find("inertial");
  const XmlElement* mass = inertial ? inertial->find("mass") : nullptr;
  return mass != nullptr && read_number_attribute(*mass, "value") == std::optional<double>(0.0);
}

// The links without geometry that state a zero-mass <inertial> and are welded
// by a fixed joint to another such link (a camera's frame and its optical
// frame), each with the one it is welded to. Gazebo's URDF reader merges a
// fixed child into its parent and places the merged centre of mass by
// dividing by their total mass: 0 + 0 gives a pose that is not a number, and
// the reader refuses the whole file. A frame that states no <inertial> at all
// is merged without that division.
std::map<std::string, std::string> welded_zero_mass_frames(const XmlElement& root) {
  std::map<std::string, const XmlElement*> frames;
  for (const XmlElement& el : root.children)
    if (el.name == "link" && !has_geometry(el) && states_zero_mass(el))
      frames.emplace(display_name(el.attribute("name")), &el);
  std::map<std::string, std::string> out;
  for (const XmlElement& joint : root.children) {
    if (joint.name != "joint") continue;
    const std::string* type = joint.attribute("type");
    const XmlElement* parent = joint.find("parent");
    const XmlElement* child = joint.find("child");
    if (type == nullptr || *type != "fixed" || parent == nullptr || child == nullptr) continue;
    const std::string p = display_name(parent->attribute("link"));
    const std::string c = display_name(child->attribute("link"));
    if (p == c || !frames.count(p) || !frames.count(c)) continue;
    out.emplace(p, c);
    out.emplace(c, p);
  }
  return out;
}

struct LinkAudit {
  std::vector<Finding>& out;
  const std::string& name;

  void welded_zero_mass(const std::map<std::string, std::string>& frames) {
    const auto it = frames.find(name);
    if (it == frames.end()) return;
    add("error", "zero_mass_welded_frames",
        "link '" + name + "' states an <inertial> of mass 0 and is welded to '" + it->second +
            "', which states one too: Gazebo's URDF reader merges the two and divides by their total mass of 0, "
            "refusing the whole file; a frame without geometry needs no <inertial>");
  }

  void moving_mass(const std::map<std::string, MovingWithoutMass>& massless) {
    const auto it = massless.find(name);
    if (it == massless.end()) return;
    const MovingWithoutMass& m = it->second;
    if (m.mass) {
      add("error", "massless_moving_link",
          "link '" + name + "' moves on joint '" + m.joint + "' with a mass of " + shortest_repr(*m.mass) +
              " kg, which Gazebo's URDF reader takes for none (" + shortest_repr(kGazeboMassFloor) +
              " kg or less): it drops the link with everything below it; give it a real <inertial>");
      return;
    }
    add("error", "massless_moving_link",
        "link '" + name + "' moves on joint '" + m.joint +
            "' but neither it nor a link fixed directly to it has a mass: MuJoCo refuses such a body and Gazebo drops it "
            "with everything below it; give it an <inertial>");
  }

  void add(const char* severity, const char* code, std::string message) {
    out.push_back({severity, "physical", code, name, std::move(message)});
  }

  void geometry_and_inertia(const XmlElement& link) {
    const bool has_visual = link.find("visual") != nullptr;
    const bool has_collision = link.find("collision") != nullptr;
    if (!has_visual && !has_collision) {
      stated_tensor_without_geometry(link);
      return;
    }
    if (has_visual && !has_collision)
      add("warning", "missing_collision", "link '" + name + "' has visual geometry but no <collision>");
    const XmlElement* inertial = link.find("inertial");
    if (inertial == nullptr) {
      add("error", "missing_inertial", "link '" + name + "' has geometry but no <inertial>");
      return;
    }
    const XmlElement* mass_el = inertial->find("mass");
    const std::optional<double> mass =
        mass_el ? std::optional<double>(number_attribute(*mass_el, "value")) : std::nullopt;
    if (!mass || *mass <= 0.0) {
      add("error", "bad_mass", "link '" + name + "' has mass <= 0 (" + (mass ? shortest_repr(*mass) : "None") + ")");
    } else if (!std::isfinite(*mass)) {
      add("error", "bad_mass", "link '" + name + "' has a mass that is not finite (" + shortest_repr(*mass) + ")");
    }
    if (const XmlElement* origin = inertial->find("origin");
        origin != nullptr && (has_non_finite_number(*origin, "xyz") || has_non_finite_number(*origin, "rpy"))) {
      add("error", "bad_inertial_origin", "link '" + name + "' <inertial> origin holds a number that is not finite");
    }
    const XmlElement* inertia = inertial->find("inertia");
    if (inertia == nullptr) {
      add("error", "missing_inertia_tensor", "link '" + name + "' <inertial> has no <inertia> tensor");
      return;
    }
    const engine::InertiaValues v = inertia_values(*inertia);
    if (v.ixx == 1.0 && v.iyy == 1.0 && v.izz == 1.0 && v.ixy == 0.0 && v.ixz == 0.0 && v.iyz == 0.0) {
      add("warning", "placeholder_inertia",
          "link '" + name + "' has an identity/placeholder inertia tensor (1,1,1,0,0,0)");
    }
    if (const std::optional<std::string> reason = engine::inertia_problem(v)) {
      add("error", "invalid_inertia_tensor", "link '" + name + "' inertia tensor is unphysical: " + *reason);
    }
  }

  // A link without geometry may still state a real inertial (a weighed
  // frame, a root body): MuJoCo refuses the whole model when its tensor is
  // singular or breaks the triangle inequality. A tensor next to no positive
  // mass (a bare frame's zeros) carries nothing and is left alone.
  void stated_tensor_without_geometry(const XmlElement& link) {
    const XmlElement* inertial = link.find("inertial");
    const XmlElement* inertia = inertial ? inertial->find("inertia") : nullptr;
    const std::optional<double> mass = stated_mass(link);
    if (inertia == nullptr || !mass || !(*mass > 0.0) || !std::isfinite(*mass)) return;
    const engine::InertiaValues v = inertia_values(*inertia);
    // A number that is not finite is the link-wide check's to report.
    for (const double x : {v.ixx, v.iyy, v.izz, v.ixy, v.ixz, v.iyz}) {
      if (!std::isfinite(x)) return;
    }
    if (const std::optional<std::string> reason = engine::inertia_problem(v)) {
      add("error", "invalid_inertia_tensor", "link '" + name + "' inertia tensor is unphysical: " + *reason);
    }
  }

  // Numbers that are not finite anywhere in the link. The inertial of a link
  // with geometry is left to the checks above, whose codes the inertia
  // recompute settles.
  void non_finite_numbers(const XmlElement& link) {
    const bool has_geometry = link.find("visual") != nullptr || link.find("collision") != nullptr;
    for (const std::string& where : non_finite_attributes(link, has_geometry ? "inertial" : "")) {
      add("error", "non_finite_number",
          "link '" + name + "' has a number that is not finite: " + where + "; give a finite value");
    }
  }

  // Every distinct mesh reference of the link's visuals and collisions that
  // the resolver cannot find: the repairs cannot use it and a loader fails.
  void mesh_references(const XmlElement& link, const MeshResolver& resolver) {
    std::vector<std::optional<std::string>> seen;
    for (const auto& el : link.children) {
      if (el.name != "visual" && el.name != "collision") continue;
      const XmlElement* geometry = el.find("geometry");
      const XmlElement* mesh = geometry ? geometry->find("mesh") : nullptr;
      if (mesh == nullptr) continue;
      const std::string* file = mesh->attribute("filename");
      std::optional<std::string> ref = file ? std::optional<std::string>(*file) : std::nullopt;
      if (std::find(seen.begin(), seen.end(), ref) != seen.end()) continue;
      seen.push_back(ref);
      if (!ref || ref->empty()) {
        add("warning", "missing_mesh", "link '" + name + "' has a <mesh> without a filename");
      } else if (!resolver.resolve(*ref)) {
        add("warning", "missing_mesh",
            "link '" + name + "' mesh '" + *ref + "' was not found under the search folders");
      }
    }
  }
};

}  // namespace

std::vector<Finding> audit_physical(const XmlElement& root, const MeshResolver& mesh_resolver) {
  std::vector<Finding> out;
  const std::map<std::string, MovingWithoutMass> massless = massless_moving_links(root);
  const std::map<std::string, std::string> zero_mass_frames = welded_zero_mass_frames(root);
  for (const auto& el : root.children) {
    if (el.name != "link") continue;
    const std::string name = display_name(el.attribute("name"));
    LinkAudit link{out, name};
    link.geometry_and_inertia(el);
    link.moving_mass(massless);
    link.welded_zero_mass(zero_mass_frames);
    link.mesh_references(el, mesh_resolver);
    link.non_finite_numbers(el);
  }
  return out;
}

}  // namespace kinemora::ros2::doctor
