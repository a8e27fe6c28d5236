// First inference: joints over the contact tree, and the multirotor layout
// with its rotor tree.
#include "kinemora/joints/rotors.hpp"
#include "kinemora/pipeline/derive_phases.hpp"
#include "kinemora/pipeline/infer_parts.hpp"

namespace kinemora::pipeline {

void add_inference_passes(DerivationPasses& passes) {
  passes.add({"infer_joints", nullptr, [](DeriveState& st) {
                // The loop contacts are read whether or not the caller asked
                // for the loops: the passes after this one hang the tree by
                // them (horn loads, linkage loops, four-bar cuts, middle
                // pieces), so every caller gets the converter's tree.
                st.joints = infer_joints(st.parts, st.mates.value_or(Mates{}), &st.raw_loops,
                                         {st.options.environment.use_ml}, st.models);
              }});
  passes.add({"detect_rotor_layout", nullptr,
              [](DeriveState& st) { st.rotor_layout = joints::detect_rotor_layout(st.parts); }});
  passes.add({"build_rotor_tree", [](DeriveState& st) { return st.rotor_layout.has_value(); },
              [](DeriveState& st) { st.joints = joints::build_rotor_tree(st.parts, st.joints, *st.rotor_layout); }});
}

}  // namespace kinemora::pipeline
