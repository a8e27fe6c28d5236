#pragma once
// One repair the doctor applied to (or only proposed for) a link, a joint or
// the whole robot ("<robot>"). A plain value; `target` uses the same names as
// the findings, so a report can relate the two. A proposal ("proposed:" and a
// finding's code) carries its finding's target, absent included, and is never
// applied.
#include <optional>
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::ros2::doctor {

struct RepairAction {
  std::optional<std::string> target;
  std::string action;  // e.g. "recompute_inertia", or "proposed:<code>"
  bool applied = false;
  std::string detail;  // one human-readable line

  bool operator==(const RepairAction&) const = default;

  // {"target", "action", "applied", "detail"} in that order.
  Json to_dict() const;
};

}  // namespace kinemora::ros2::doctor
