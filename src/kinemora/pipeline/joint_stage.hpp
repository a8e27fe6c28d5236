#pragma once
// The joint-derivation stage as far as this build has it, and the actuation
// default every declared-joint entry shares.
//
// minimal_joint_stage(input, parts, options, out): the least joint-derivation
// stage: the passes after joint inference are not part of this build yet.
//   1. with drop_duplicates: drops solids without thickness, then coincident
//      duplicate solids (ingest/dedupe.hpp);
//   2. with summarize_names: short part names (ingest/naming.hpp);
//   3. part names made unique ("_1", "_2", ... appended to repeats) since
//      they become link names;
//   4. the contact spanning tree over the parts and joint inference on it
//      (joints/infer.hpp, KINEMORA_USE_ML read once here); movable loop
//      contacts become out.loops (rigid ones close no mechanism);
//   5. with default_actuated: the actuation default;
//   6. one "[INFO] " line naming the passes that did not run.
// A single part gives no joints. Errors of the passes reach the caller.
//
// default_actuated(joints): every movable joint (any kind but FIXED) whose
// `actuated` is unset becomes actuated, or passive when it follows a mimic
// leader; set values and fixed joints are left alone.
#include <filesystem>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::pipeline {

std::pair<Parts, Joints> minimal_joint_stage(const std::filesystem::path& input_path, Parts parts,
                                             const PipelineOptions& options, JointStageOutputs& out);

// Appends "_1", "_2", ... to repeated part names, first occurrence kept.
void make_names_unique(Parts& parts);

void default_actuated(Joints& joints);

}  // namespace kinemora::pipeline
