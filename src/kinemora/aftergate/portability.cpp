/*
 * Resolves the simulator packages of the plan's own target once, then those of every other pair in
 * the vocabulary, and records the fields that differ. A refusal from the registry is caught per
 * pair and becomes an entry, so one unsupported target does not end the report.
 */
#include "kinemora/aftergate/portability.hpp"

#include "kinemora/ros2/contract.hpp"
#include "kinemora/ros2/templates.hpp"

namespace kinemora::aftergate {
namespace {

using ros2::SimTargetPackages;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

PackageDiff diff(const SimTargetPackages& from, const SimTargetPackages& to) {
  PackageDiff out;
  // An absent package equals another absent one and differs from any present one. The order of the
  // calls below is the order of the resulting diff.
  const auto add = [&out](const char* field, std::optional<std::string> a, std::optional<std::string> b) {
    if (a != b) out.push_back({field, {std::move(a), std::move(b)}});
  };
  add("sim_pkg", from.sim_pkg, to.sim_pkg);
  add("bridge_pkg", from.bridge_pkg, to.bridge_pkg);
  add("spawn_executable", from.spawn_executable, to.spawn_executable);
  add("launch_pkg", from.launch_pkg, to.launch_pkg);
  return out;
}

}  // namespace

Json PortabilityEntry::to_dict() const {
  Json changes = Json::object();
  for (const auto& [field, change] : package_diff) changes[field] = Json::array({optional_text(change.current), optional_text(change.target)});
  return Json{{"distro", distro}, {"sim", sim}, {"supported", supported}, {"package_diff", changes}, {"reason", reason}};
}

std::vector<PortabilityEntry> portability_report(const ros2::StackPlan& plan) {
  // Declared outside the try so the loops can use it; it is set whenever they run, because the
  // catch returns.
  std::optional<SimTargetPackages> current;
  try {
    current = ros2::resolve_sim_packages(plan.distro, plan.sim);
  } catch (const ros2::SchemaValidationError& e) {
    return {PortabilityEntry{plan.distro, plan.sim, false, {}, e.message()}};
  }
  std::vector<PortabilityEntry> out;
  for (const ros2::VocabularyMember& distro : ros2::kDistros) {
    for (const ros2::VocabularyMember& sim : ros2::kSims) {
      const std::string d(*distro), s(*sim);
      if (d == plan.distro && s == plan.sim) continue;
      try {
        PackageDiff changes = diff(*current, ros2::resolve_sim_packages(d, s));
        // The reason must be worked out before `changes` is moved into the entry.
        std::string reason = changes.empty() ? "no changes needed" : "";
        out.push_back({d, s, true, std::move(changes), std::move(reason)});
      } catch (const ros2::SchemaValidationError& e) {
        out.push_back({d, s, false, {}, e.message()});
      }
    }
  }
  return out;
}

}  // namespace kinemora::aftergate
