#include "kinemora/joints/cosmetic.hpp"

#include <string>

#include "kinemora/joints/cosmetic_bodies.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

const Regex& cosmetic_name_rx() {
  static const Regex rx(
      R"((?<![a-z])(cover|shell|hatch|handle|logo|badge|emblem|decal|sticker|label|bumper|fairing|trim|bezel|grille|nameplate|ring)s?(?![a-z]))",
      RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

constexpr std::string_view kGeometricGuess = "geometric:";

}  // namespace

bool is_cosmetic_name(std::string_view name) { return !name.empty() && cosmetic_name_rx().search(name).has_value(); }

bool is_cosmetic_link(const AssemblyPart& part) {
  if (!is_cosmetic_name(part.mesh.name)) return false;
  for (const auto& member : part.mesh.merged_from)
    if (!is_cosmetic_name(member)) return false;
  return true;
}

int fix_cosmetic_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  RigidBodies bodies(joints, [&](const std::string& name) {
    const AssemblyPart* p = lookup.find(name);
    return p != nullptr && is_cosmetic_link(*p);
  });
  const auto guessed = [](const JointPrediction& j) {
    return j.kind != JointKind::FIXED && j.source.rfind(kGeometricGuess, 0) == 0;
  };
  const auto make_fixed = [](JointPrediction& j) {
    j.kind = JointKind::FIXED;
    j.axis.reset();
    j.limits.reset();
    j.source = std::string(kSourceCosmeticFixed);
    j.confidence = kCosmeticFixedConfidence;
  };
  // A cosmetic body hung on its carrier first: fastened, it rides with it.
  std::vector<JointPrediction*> fastened;
  for (auto& j : joints)
    if (guessed(j) && bodies.cosmetic(j.child)) fastened.push_back(&j);
  for (JointPrediction* j : fastened) {
    make_fixed(*j);
    bodies.join(j->parent, j->child);
  }
  // Then what still hangs on a cosmetic body of its own (a cover drawn at
  // the top of the tree, the body hung on it).
  int changed = static_cast<int>(fastened.size());
  for (auto& j : joints)
    if (guessed(j) && bodies.cosmetic(j.parent)) {
      make_fixed(j);
      ++changed;
    }
  return changed;
}

}  // namespace kinemora::joints
