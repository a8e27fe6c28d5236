// Consolidation: the sub-assembly gate and fusion, rigid groups into links,
// and the coaxial collapses. After this phase the parts list is final.
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/consolidate.hpp"
#include "kinemora/joints/subassembly_gate.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/pipeline/derive_phases.hpp"

namespace kinemora::pipeline {
namespace {

void consolidate_rigid(DeriveState& st) {
  auto merged = joints::consolidate_rigid_groups(std::move(st.parts), std::move(st.joints), st.fork_protect);
  st.parts = std::move(merged.first);
  st.joints = std::move(merged.second);
}

void collapse_coaxial(DeriveState& st) {
  // On a vehicle the wheels of one axle share an axis line under one body,
  // and a hub, rim and tyre share one in series: the collapses would freeze
  // all but one of them. The wheel joints are held out and put back at their
  // places for the wheel pass to type.
  std::vector<std::pair<std::size_t, JointPrediction>> held;
  if (on_vehicle(st)) {
    const NameSet wheels = joints::wheel_protect_names(st.parts);
    Joints rest;
    for (std::size_t i = 0; i < st.joints.size(); ++i) {
      if (wheels.count(st.joints[i].child)) {
        held.emplace_back(i, std::move(st.joints[i]));
      } else {
        rest.push_back(std::move(st.joints[i]));
      }
    }
    st.joints = std::move(rest);
  }
  int collapsed = joints::collapse_redundant_coaxial(st.joints, st.parts);
  collapsed += joints::collapse_series_coaxial(st.joints, st.parts);
  for (auto& [index, joint] : held)
    st.joints.insert(st.joints.begin() + static_cast<std::ptrdiff_t>(std::min(index, st.joints.size())),
                     std::move(joint));
  if (collapsed != 0 && st.enabled("consolidate_rigid_groups")) consolidate_rigid(st);
}

}  // namespace

void add_consolidation_passes(DerivationPasses& passes) {
  passes.add({"gate_subassembly_internal_joints", nullptr, [](DeriveState& st) {
                st.pre_gate_joints = st.joints;
                st.joints = joints::gate_subassembly_internal_joints(st.parts, std::move(st.joints),
                                                                     st.options.subassembly_gate_max_confidence)
                                .first;
              }});
  passes.add({"consolidate_rigid_groups", nullptr, consolidate_rigid});
  passes.add({"consolidate_subassemblies", nullptr, [](DeriveState& st) {
                auto fused = joints::consolidate_subassemblies(std::move(st.parts), std::move(st.joints),
                                                               st.pre_gate_joints,
                                                               st.options.subassembly_gate_max_confidence,
                                                               st.fork_protect);
                st.parts = std::move(fused.first);
                st.joints = std::move(fused.second);
              }});
  passes.add({"collapse_coaxial", nullptr, collapse_coaxial});
}

}  // namespace kinemora::pipeline
