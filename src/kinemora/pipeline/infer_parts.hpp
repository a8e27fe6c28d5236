#pragma once
// Joint inference on a list of parts exactly as a conversion runs it: the
// contact tree over the parts' own meshes, the B-rep classifier for parts
// that carry B-rep features, and the learned models given when the settings'
// use_ml (the options' KINEMORA_USE_ML, derive_stage.hpp) switches them on. One prediction
// per non-root part; each child's parent_index is set in place and no part
// is added, removed or reordered. Fewer than two parts give no joints.
// Loop-closing contacts go to `out_loops` when it is given. Errors of the
// inference are not caught.
#include <optional>
#include <vector>

#include "kinemora/joints/infer.hpp"
#include "kinemora/joints/native_mate.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/records.hpp"

namespace kinemora::pipeline {

Joints infer_joints(Parts& parts, const std::vector<joints::NativeMate>& mates = {}, Joints* out_loops = nullptr,
                    const joints::JointInferenceSettings& settings = {}, const JointModels& models = {});

}  // namespace kinemora::pipeline
