#pragma once
// The joint-derivation stage as the conversion entry points call it, and the
// actuation default every declared-joint entry shares.
//
// run_joint_stage(input, parts, options, out, services): the derivation
// services' joint_stage when set, else prepare_parts_and_joints (derive.hpp) over
// services.derivation with the out-record given: loop joints (in link names),
// drive pairs, the vision and schema reports, and the names of the passes
// reached without an implementation. When there are such names, one line
// "[INFO] joint-derivation passes (<names>) not available in this build yet; skipped."
// is appended to out.warnings. Errors of the passes reach the caller.
//
// make_names_unique(parts): appends "_1", "_2", ... to repeated part names
// (the first occurrence keeps its name; a suffix another part already holds
// is skipped), since the names become link names.
//
// default_actuated(joints): every movable joint (any kind but FIXED) whose
// `actuated` is unset becomes actuated, or passive when it follows a mimic
// leader; set values and fixed joints are left alone.
#include <filesystem>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/records.hpp"

namespace kinemora::pipeline {

struct DeriveServices;

std::pair<Parts, Joints> run_joint_stage(const std::filesystem::path& input_path, Parts parts,
                                         const DerivationOptions& options, JointStageOutputs& out,
                                         const DeriveServices& services);

void make_names_unique(Parts& parts);

void default_actuated(Joints& joints);

}  // namespace kinemora::pipeline
