#pragma once
// The joint-derivation stage as the conversion entry points call it, and the
// actuation default every declared-joint entry shares.
//
// minimal_joint_stage(input, parts, options, out): runs
// prepare_parts_and_joints (derive.hpp) with this build's services
// (default_derivation_services) and all four side lists given: loop joints
// (in link names) into out.loops, drive pairs as {"left", "right",
// "separation", "radius"} into out.drive_pairs, the vision and schema reports
// into out.vlm_reports and out.schema_reports. When the run reached passes
// whose service this build lacks, one line
// "[INFO] joint-derivation passes (<labels>) not available in this build yet; skipped."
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
#include "kinemora/pipeline/services.hpp"

namespace kinemora::pipeline {

std::pair<Parts, Joints> minimal_joint_stage(const std::filesystem::path& input_path, Parts parts,
                                             const PipelineOptions& options, JointStageOutputs& out);

void make_names_unique(Parts& parts);

void default_actuated(Joints& joints);

}  // namespace kinemora::pipeline
