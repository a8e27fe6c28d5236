/*
 * Checks a Robot and collects the problems as issues instead of stopping at the first one.
 * structural_issues covers what concerns names and connections: naming, the link tree and mimic
 * references. validate_robot starts from that list, appends the checks of physical values for
 * links and joints, and gathers warnings in a separate list. The check functions share no state
 * beyond the Issues sink they are handed, and they leave the robot unchanged. Their order
 * therefore decides only the order of the reported issues.
 */
#include "kinemora/engine/validate.hpp"

#include <cmath>
#include <map>
#include <set>
#include <variant>

#include "kinemora/engine/number_text.hpp"

namespace kinemora::engine {
namespace {

std::string q(std::string_view name) { return "'" + std::string(name) + "'"; }

// Joins the quoted names with commas: a and b give 'a', 'b'. An empty list gives an empty string.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + q(n);
  return out;
}

std::string triple_text(const Triple& t) {
  return "(" + format_number(t[0]) + ", " + format_number(t[1]) + ", " + format_number(t[2]) + ")";
}

bool finite(const Triple& t) { return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]); }
bool finite(const Pose& p) { return finite(p.xyz) && finite(p.rpy); }
// Zero, negative values, infinities and NaN all fail.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// A callable sink that appends to a vector it does not own, so the vector must outlive it. This is
// what lets the same check functions write to either the error or the warning list.
class Issues {
 public:
  explicit Issues(std::vector<ValidationIssue>& out) : out_(out) {}
  void operator()(Severity s, std::string title, std::string message) {
    out_.push_back(ValidationIssue{s, std::move(title), std::move(message)});
  }

 private:
  std::vector<ValidationIssue>& out_;
};

// Link names with more than one record, in first-occurrence order.
template <typename Record>
std::vector<std::pair<std::string, int>> repeated_names(const std::vector<Record>& records) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (const auto& r : records) {
    // Empty names are left out because check_names reports each of those records by its position.
    if (r.name.empty()) continue;
    // The old count is 0 only at the first sighting, so order holds each name once. For a, b, a,
    // c, b it becomes a, b, c, and the result is (a, 2), (b, 2). The map alone would give
    // alphabetical order.
    if (counts[r.name]++ == 0) order.push_back(r.name);
  }
  std::vector<std::pair<std::string, int>> out;
  for (const auto& n : order) {
    if (counts[n] > 1) out.emplace_back(n, counts[n]);
  }
  return out;
}

void check_names(const Robot& robot, Issues& add) {
  if (robot.links.empty()) add(Severity::ERROR, "Empty robot", "robot " + q(robot.name) + " has no links");
  for (std::size_t i = 0; i < robot.links.size(); ++i) {
    if (robot.links[i].name.empty()) {
      // Without a name the position is the only way to point at the record, so it is given
      // counting from 1.
      add(Severity::ERROR, "Missing link name", "link number " + std::to_string(i + 1) + " has no name");
    }
  }
  for (const auto& [name, count] : repeated_names(robot.links)) {
    add(Severity::ERROR, "Duplicate link name",
        "link name " + q(name) + " is used by " + std::to_string(count) + " links");
  }
  for (std::size_t i = 0; i < robot.joints.size(); ++i) {
    const auto& j = robot.joints[i];
    if (j.name.empty()) {
      add(Severity::ERROR, "Missing joint name",
          "joint number " + std::to_string(i + 1) + " (parent " + q(j.parent) + ", child " + q(j.child) +
              ") has no name");
    }
  }
  for (const auto& [name, count] : repeated_names(robot.joints)) {
    add(Severity::ERROR, "Duplicate joint name",
        "joint name " + q(name) + " is used by " + std::to_string(count) + " joints");
  }
}

// Works in three passes: joints are turned into edges, links are checked for having no parent
// joint or several, and a search over the edges finds cycles. Links are compared by name, so
// records that share a name act as one link here.
void check_tree(const Robot& robot, Issues& add) {
  std::set<std::string> link_names;
  for (const auto& l : robot.links) link_names.insert(l.name);

  // Edges that join two existing, distinct links.
  std::map<std::string, std::vector<std::string>> children;   // parent -> children, joint order
  std::map<std::string, std::vector<std::string>> parents_of;  // child -> joint names
  for (const auto& j : robot.joints) {
    const bool has_parent = link_names.count(j.parent) > 0;
    const bool has_child = link_names.count(j.child) > 0;
    if (!has_parent) {
      add(Severity::ERROR, "Missing parent link",
          "joint " + q(j.name) + " names parent link " + q(j.parent) + ", which does not exist");
    }
    if (!has_child) {
      add(Severity::ERROR, "Missing child link",
          "joint " + q(j.name) + " names child link " + q(j.child) + ", which does not exist");
    }
    if (has_parent && has_child && j.parent == j.child) {
      add(Severity::ERROR, "Joint cycle", "joint " + q(j.name) + " connects link " + q(j.child) + " to itself");
      // A self-joint is reported here and left out of both maps. Otherwise the search below would
      // report it a second time, and the link would count as having a parent.
      continue;
    }
    // Recorded even when the parent link is missing, so a misspelt parent name does not also turn
    // the child into an extra root.
    if (has_child) parents_of[j.child].push_back(j.name);
    if (has_parent && has_child) children[j.parent].push_back(j.child);
  }

  std::vector<std::string> roots;
  std::set<std::string> seen;
  for (const auto& l : robot.links) {
    // A repeated link name is looked at only once; otherwise a single duplicated root would be
    // listed as two roots.
    if (!seen.insert(l.name).second) continue;
    const auto it = parents_of.find(l.name);
    if (it == parents_of.end()) {
      roots.push_back(l.name);
    } else if (it->second.size() > 1) {
      add(Severity::ERROR, "Multiple parent joints",
          "link " + q(l.name) + " is the child of joints " + quoted_list(it->second));
    }
  }
  // A robot without links has no roots either, but check_names already reports that case.
  if (!robot.links.empty() && roots.empty()) {
    add(Severity::ERROR, "No root link", "every link is the child of a joint, so the joints form a cycle");
  } else if (roots.size() > 1) {
    add(Severity::ERROR, "Multiple root links",
        "links " + quoted_list(roots) + " have no parent joint; a robot has exactly one root link");
  }

  // Depth-first search from every link in model order; a child found on the
  // current path closes a cycle, reported once per closing joint.
  enum class Mark { New, OnPath, Done };
  std::map<std::string, Mark> mark;
  std::vector<std::string> path;
  // A lambda cannot call itself by name while its type is being deduced, so it receives itself as
  // the first argument.
  auto visit = [&](auto&& self, const std::string& name) -> void {
    mark[name] = Mark::OnPath;
    path.push_back(name);
    // Indexing adds an empty list for a leaf, and deeper calls may add more entries while this
    // loop runs. That is fine with std::map, whose insertions leave references to existing
    // elements valid; a container that moves its elements would break the loop.
    for (const auto& child : children[name]) {
      const Mark m = mark.count(child) ? mark[child] : Mark::New;
      if (m == Mark::New) {
        self(self, child);
      } else if (m == Mark::OnPath) {
        // The path may begin before the cycle does, so text starts at the repeated link. With
        // joints a to b, b to c and c to b, the path is a, b, c when b turns up again, and the
        // message reads 'b' -> 'c' -> 'b'.
        std::string text;
        bool in_cycle = false;
        for (const auto& p : path) {
          if (p == child) in_cycle = true;
          if (in_cycle) text += q(p) + " -> ";
        }
        add(Severity::ERROR, "Joint cycle", "joints form a cycle through links " + text + q(child));
      }
    }
    path.pop_back();
    // A Done link met again through another joint is not a cycle. If a leads to b and c, and both
    // lead to d, the second arrival at d is passed over here and reported above as multiple parent
    // joints.
    mark[name] = Mark::Done;
  };
  // Starting only from roots would miss a closed ring, since each link in it has a parent joint.
  for (const auto& l : robot.links) {
    if (!mark.count(l.name)) visit(visit, l.name);
  }
}

void check_mimics(const Robot& robot, Issues& add) {
  for (const auto& j : robot.joints) {
    if (!j.mimic) continue;
    // Tested first because a joint that names itself does exist, so the lookup below would find
    // nothing wrong.
    if (j.mimic->joint == j.name) {
      add(Severity::ERROR, "Invalid mimic", "joint " + q(j.name) + " mimics itself");
    } else if (!robot.find_joint(j.mimic->joint)) {
      add(Severity::ERROR, "Missing mimic joint",
          "joint " + q(j.name) + " mimics joint " + q(j.mimic->joint) + ", which does not exist");
    }
  }
}

// Returns the first problem found, or nothing when the shape is usable. A box of size (0, -1, 2)
// is reported for x only, so y shows up once x has been corrected.
std::optional<std::string> geometry_problem(const Geometry& g) {
  auto bad = [](const char* what, double v) -> std::optional<std::string> {
    if (positive(v)) return std::nullopt;
    return std::string(what) + " must be positive and finite, got " + format_number(v);
  };
  if (const auto* b = std::get_if<Box>(&g)) {
    if (auto p = bad("box size x", b->size[0])) return p;
    if (auto p = bad("box size y", b->size[1])) return p;
    return bad("box size z", b->size[2]);
  }
  if (const auto* c = std::get_if<Cylinder>(&g)) {
    if (auto p = bad("cylinder radius", c->radius)) return p;
    return bad("cylinder length", c->length);
  }
  if (const auto* s = std::get_if<Sphere>(&g)) return bad("sphere radius", s->radius);
  // The three other alternatives have returned by now, so this get cannot throw. A shape added to
  // Geometry needs its own branch above, or it would end here with std::bad_variant_access.
  const auto& m = std::get<Mesh>(g);
  if (m.filename.empty()) return std::string("mesh has no filename");
  // Only finiteness is required of a scale, so a mirroring factor such as (1, -1, 1) passes.
  if (m.scale && !finite(*m.scale)) return "mesh scale " + triple_text(*m.scale) + " is not finite";
  return std::nullopt;
}

void check_links(const Robot& robot, Issues& add) {
  for (const auto& l : robot.links) {
    // Shared by visuals and collisions so that both are described alike, for example "visual 1 of
    // link 'arm'". One element can yield two issues, for its shape and for its origin.
    auto check_element = [&](const char* kind, std::size_t index, const Geometry& g, const Pose& origin) {
      const std::string where = std::string(kind) + " " + std::to_string(index + 1) + " of link " + q(l.name);
      if (auto problem = geometry_problem(g)) add(Severity::ERROR, "Invalid geometry", where + ": " + *problem);
      if (!finite(origin)) add(Severity::ERROR, "Non-finite value", where + " has a non-finite origin");
    };
    for (std::size_t i = 0; i < l.visuals.size(); ++i) {
      check_element("visual", i, l.visuals[i].geometry, l.visuals[i].origin);
    }
    for (std::size_t i = 0; i < l.collisions.size(); ++i) {
      check_element("collision", i, l.collisions[i].geometry, l.collisions[i].origin);
    }
    // A missing inertial is no error; check_warnings mentions it. This must come after the visual
    // and collision loops, because it skips the rest of the link.
    if (!l.inertial) continue;
    if (!positive(l.inertial->mass)) {
      add(Severity::ERROR, "Invalid mass",
          "link " + q(l.name) + " has mass " + format_number(l.inertial->mass) +
              " kg; a link's mass must be positive");
    }
    if (auto problem = inertia_problem(l.inertial->inertia.values())) {
      add(Severity::ERROR, "Unphysical inertia", "link " + q(l.name) + " inertia tensor is unphysical: " + *problem);
    }
    if (!finite(l.inertial->origin)) {
      add(Severity::ERROR, "Non-finite value", "inertial of link " + q(l.name) + " has a non-finite origin");
    }
  }
}

void check_joints(const Robot& robot, Issues& add) {
  for (const auto& j : robot.joints) {
    const std::string who = "joint " + q(j.name);
    if (!finite(j.origin)) add(Severity::ERROR, "Non-finite value", who + " has a non-finite origin");
    // For joint types outside this group the axis is not examined, whatever it holds.
    const bool moves = is_single_dof(j.type) || j.type == JointType::PLANAR;
    if (moves && j.axis) {
      const double n = std::sqrt((*j.axis)[0] * (*j.axis)[0] + (*j.axis)[1] * (*j.axis)[1] +
                                 (*j.axis)[2] * (*j.axis)[2]);
      // A NaN or infinite component makes the length non-finite, so this one test covers bad
      // components as well as an axis too short to normalise.
      if (!std::isfinite(n) || n < 1e-9) {
        add(Severity::ERROR, "Zero-length axis", who + " has axis " + triple_text(*j.axis) + ", which gives no direction");
      }
    }
    // A continuous joint may go without limits, so only these two types are required to have them.
    if ((j.type == JointType::REVOLUTE || j.type == JointType::PRISMATIC) && !j.limits) {
      add(Severity::ERROR, "Missing joint limits", who + " is " + std::string(to_string(j.type)) + " but has no limits");
    }
    if (j.limits) {
      const auto& lim = *j.limits;
      // A limit that was not written counts as good, which leaves one-sided limits valid.
      const bool lower_ok = !lim.lower || std::isfinite(*lim.lower);
      const bool upper_ok = !lim.upper || std::isfinite(*lim.upper);
      if (!lower_ok || !upper_ok) {
        // The bounds are compared only when both are present and finite, so a NaN or infinite one
        // gives a single issue. Equal bounds pass.
        add(Severity::ERROR, "Invalid joint limits", who + " has a non-finite position limit");
      } else if (lim.lower && lim.upper && *lim.lower > *lim.upper) {
        add(Severity::ERROR, "Invalid joint limits",
            who + " has lower limit " + format_number(*lim.lower) + " above upper limit " +
                format_number(*lim.upper));
      }
      // Zero is accepted, and it is also what the reader stores when effort or velocity is not
      // written.
      if (!(std::isfinite(lim.effort) && lim.effort >= 0.0)) {
        add(Severity::ERROR, "Invalid joint limits", who + " has effort " + format_number(lim.effort));
      }
      if (!(std::isfinite(lim.velocity) && lim.velocity >= 0.0)) {
        add(Severity::ERROR, "Invalid joint limits", who + " has velocity " + format_number(lim.velocity));
      }
    }
    if (j.dynamics) {
      const auto& d = *j.dynamics;
      // Damping and friction share one issue that prints both values, even if only one of them is
      // bad.
      if (!(std::isfinite(d.damping) && d.damping >= 0.0 && std::isfinite(d.friction) && d.friction >= 0.0)) {
        add(Severity::ERROR, "Invalid joint dynamics",
            who + " has damping " + format_number(d.damping) + " and friction " + format_number(d.friction));
      }
    }
  }
}

void check_warnings(const Robot& robot, Issues& add) {
  for (const auto& l : robot.links) {
    if (!l.inertial) {
      add(Severity::WARNING, "Missing inertial", "link " + q(l.name) + " has no inertial; simulators treat it as massless");
    }
  }
  for (const auto& j : robot.joints) {
    if (!j.axis || !(is_single_dof(j.type) || j.type == JointType::PLANAR)) continue;
    const auto& a = *j.axis;
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // Axes shorter than 1e-9 or of non-finite length are errors in check_joints, so the same axis
    // does not get a warning too. (0, 0, 2) has length 2 and is reported, while (0, 0, 1) differs
    // from 1 by 0 and passes.
    if (std::isfinite(n) && n >= 1e-9 && std::abs(n - 1.0) > 1e-6) {
      add(Severity::WARNING, "Axis not normalized",
          "joint " + q(j.name) + " has axis " + triple_text(a) + " of length " + format_number(n));
    }
  }
}

}  // namespace

std::string_view severity_name(Severity severity) noexcept {
  switch (severity) {
    case Severity::ERROR: return "ERROR";
    case Severity::WARNING: return "WARNING";
    case Severity::INFO: return "INFO";
  }
  // Reached only by a value that matches no enumerator, for instance one cast from an integer.
  return "ERROR";
}

std::vector<ValidationIssue> structural_issues(const Robot& robot) {
  std::vector<ValidationIssue> out;
  Issues add(out);
  check_names(robot, add);
  check_tree(robot, add);
  check_mimics(robot, add);
  return out;
}

ValidationResult validate_robot(const Robot& robot) {
  ValidationResult result;
  // Assigned before the other checks run, since assigning later would discard the issues they had
  // appended.
  result.errors = structural_issues(robot);
  Issues errors(result.errors);
  check_links(robot, errors);
  check_joints(robot, errors);
  // A second sink over the other vector keeps warnings out of errors, so a robot with warnings
  // alone still has an empty error list.
  Issues warnings(result.warnings);
  check_warnings(robot, warnings);
  return result;
}

}  // namespace kinemora::engine
