#pragma once
// What would change if a stack plan moved to each other (distribution,
// simulator) target the simulator package registry knows: per target,
// whether it is supported and which of the four simulator package fields
// differ. Reads only the plan's distro and sim and the registry; writes and
// runs nothing. An unsupported target is an entry with the registry's
// refusal as its reason; when the plan's own target is unsupported, that one
// entry is the whole report.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"

namespace kinemora::aftergate {

// One differing field: the plan's own target's value and the other target's
// (absent: no such package, e.g. the bridge of Gazebo classic).
struct PackageChange {
  std::optional<std::string> current;
  std::optional<std::string> target;

  bool operator==(const PackageChange&) const = default;
};

// Field name -> change, in the order sim_pkg, bridge_pkg, spawn_executable,
// launch_pkg; only fields that differ.
using PackageDiff = std::vector<std::pair<std::string, PackageChange>>;

struct PortabilityEntry {
  std::string distro;
  std::string sim;
  bool supported = false;
  PackageDiff package_diff;
  std::string reason;  // the refusal when unsupported; "no changes needed" when nothing differs; else ""

  bool operator==(const PortabilityEntry&) const = default;

  // "distro", "sim", "supported", "package_diff" (field -> [current, target],
  // absent as null), "reason".
  Json to_dict() const;
};

// Every pair of DISTROS x SIMS (distribution outer) except the plan's own.
std::vector<PortabilityEntry> portability_report(const ros2::StackPlan& plan);

}  // namespace kinemora::aftergate
