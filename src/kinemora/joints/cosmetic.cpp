#include "kinemora/joints/cosmetic.hpp"

#include <string>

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
  const auto cosmetic = [&](const std::string& name) {
    const AssemblyPart* p = lookup.find(name);
    return p != nullptr && is_cosmetic_link(*p);
  };
  int changed = 0;
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED || j.source.rfind(kGeometricGuess, 0) != 0) continue;
    if (!cosmetic(j.parent) && !cosmetic(j.child)) continue;
    j.kind = JointKind::FIXED;
    j.axis.reset();
    j.limits.reset();
    j.source = std::string(kSourceCosmeticFixed);
    j.confidence = kCosmeticFixedConfidence;
    ++changed;
  }
  return changed;
}

}  // namespace kinemora::joints
