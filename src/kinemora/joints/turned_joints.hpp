#pragma once
// The joints a pass measured side by side, written back in order.
//
// write_turned(turned, joints): every joint i whose measurement gave a
// replacement (turned[i] set) becomes it; the rest stay as they are. Returns
// how many were replaced. `turned` is sized as `joints` (one slot a joint, so
// the parallel measurements each write only their own); its replacements
// are moved out.
//
// turn_default_fixed_pairs(parts, joints, brep, measure): every tree joint
// left fixed by default (default_fixed_pair) whose two parts both have
// triangles, and, with BrepPairs::Skip, not both B-rep features, measured
// side by side by measure(joint, parent, child), which gives its
// replacement or none; the replacements written back as write_turned does.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/models.hpp"
#include "kinemora/parallel.hpp"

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

enum class BrepPairs { Skip, Read };

template <class Measure>
std::size_t turn_default_fixed_pairs(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                     BrepPairs brep, Measure&& measure) {
  const PartLookup lookup(parts);
  std::vector<std::optional<JointPrediction>> turned(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const auto pair = default_fixed_pair(joints[i], lookup);
    if (!pair || !pair->meshed() || (brep == BrepPairs::Skip && pair->both_brep())) return;
    turned[i] = measure(joints[i], *pair->parent, *pair->child);
  });
  return write_turned(turned, joints);
}

}  // namespace kinemora::joints
