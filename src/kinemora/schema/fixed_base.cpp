#include "kinemora/schema/fixed_base.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <map>
#include <set>

#include "kinemora/names/tokenize.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/text.hpp"

namespace kinemora::schema {
namespace {

using Children = std::map<std::string, std::vector<const JointPrediction*>, std::less<>>;

bool movable(const JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS || j.kind == JointKind::PRISMATIC;
}

std::optional<std::string> root_of(const std::vector<JointPrediction>& joints) {
  std::set<std::string, std::less<>> children;
  for (const auto& j : joints) children.insert(j.child);
  for (const auto& j : joints)
    if (!children.count(j.parent)) return j.parent;
  return std::nullopt;
}

// The longest run of movable joints from `link` down, as the joints taken
// (fixed ones included), the earliest of equals; a link on the path is not
// entered again.
std::vector<const JointPrediction*> longest_from(const Children& children, const std::string& link,
                                                 std::set<std::string>& on_path, int& movable_count) {
  movable_count = 0;
  std::vector<const JointPrediction*> best;
  const auto it = children.find(link);
  if (it == children.end() || !on_path.insert(link).second) return best;
  for (const JointPrediction* j : it->second) {
    if (on_path.count(j->child)) continue;
    int below = 0;
    auto path = longest_from(children, j->child, on_path, below);
    const int count = below + (movable(*j) ? 1 : 0);
    if (count > movable_count) {
      movable_count = count;
      path.insert(path.begin(), j);
      best = std::move(path);
    }
  }
  on_path.erase(link);
  return best;
}

// Part names that say the base rolls: a wheel or a caster.
bool names_a_wheel(const std::vector<AssemblyPart>& parts) {
  for (const auto& p : parts)
    for (const auto& t : names::tokenize(p.mesh.name)) {
      if (t.find("flywheel") != std::string::npos || t.find("handwheel") != std::string::npos) continue;
      if (t.find("wheel") != std::string::npos || t.find("caster") != std::string::npos ||
          t.find("castor") != std::string::npos)
        return true;
    }
  return false;
}

// Parts named for a leg's segments or joints below the hip: a robot that
// stands on legs, whatever the vote makes of its arm words. Two at least, a
// pair of legs, so one odd part name decides nothing.
bool names_legs(const std::vector<AssemblyPart>& parts) {
  static constexpr std::array<std::string_view, 5> words = {"knee", "ankle", "thigh", "shank", "calf"};
  int named = 0;
  for (const auto& p : parts) {
    const std::string lower = ascii_lower(p.mesh.name);
    if (std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; }))
      ++named;
  }
  return named >= 2;
}

}  // namespace

BaseChain serial_base_chain(const std::vector<JointPrediction>& joints) {
  const auto root = root_of(joints);
  if (!root) return {};
  Children children;
  for (const auto& j : joints) children[j.parent].push_back(&j);
  BaseChain out;
  std::set<std::string> on_path;
  const auto chain = longest_from(children, *root, on_path, out.movable);
  // The base: the root and the links fixed to it on the way to the chain's
  // first movable joint.
  std::set<const JointPrediction*> taken(chain.begin(), chain.end());
  std::vector<std::string> base{*root};
  for (const JointPrediction* j : chain) {
    if (movable(*j)) break;
    base.push_back(j->child);
  }
  for (const auto& link : base) {
    const auto it = children.find(link);
    if (it == children.end()) continue;
    for (const JointPrediction* j : it->second) {
      if (taken.count(j)) continue;
      std::set<std::string> path{link};
      int below = 0;
      longest_from(children, j->child, path, below);
      out.beside = std::max(out.beside, below + (movable(*j) ? 1 : 0));
    }
  }
  return out;
}

bool stands_on_fixed_base(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                          const std::optional<std::string>& robot_class) {
  const std::string cls = classify_from_parts_and_joints(&parts, &joints, robot_class).name;
  static const std::set<std::string, std::less<>> moving = {"quadruped", "humanoid", "leg", "wheeled", "drone"};
  if (moving.count(cls) || names_a_wheel(parts) || names_legs(parts)) return false;
  const BaseChain chain = serial_base_chain(joints);
  // An arm may carry one more hinge on its base (a sensor's tilt, a joint
  // the search made of a cover); a second limb or a mast makes it more.
  if (cls == "arm") return chain.beside < 2;
  const int min = cls == "gripper" ? 3 : 2;
  return chain.movable >= min && chain.beside == 0;
}

}  // namespace kinemora::schema
