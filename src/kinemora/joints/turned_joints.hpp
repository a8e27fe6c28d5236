#pragma once
// The joints a pass measured side by side, written back in order.
//
// write_turned(turned, joints): every joint i whose measurement gave a
// replacement (turned[i] set) becomes it; the rest stay as they are. Returns
// how many were replaced. `turned` is sized as `joints` (one slot a joint, so
// the parallel measurements each write only their own); its replacements
// are moved out.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline std::size_t write_turned(std::vector<std::optional<JointPrediction>>& turned,
                                std::vector<JointPrediction>& joints) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < joints.size() && i < turned.size(); ++i) {
    if (!turned[i]) continue;
    joints[i] = std::move(*turned[i]);
    ++count;
  }
  return count;
}

}  // namespace kinemora::joints
