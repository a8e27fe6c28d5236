#pragma once
// The two prior-table commands. Both write their table only after the whole
// input is read (atomically, creating the folder), so a failed run leaves an
// earlier table as it was; a missing input prints two lines (one for
// kinemora-train-priors), writes nothing and returns 1; a failed build prints
// "error: <reason>" on the error stream and returns 1; a rejected command
// line returns 2.
//
// kinemora-priors [--joints P] [--out P] [--permissive-only] [--shapes-from P]
//   the lexical joint prior table (corpus/joint_prior_table.hpp) from
//   --joints (default out/corpus/joints.jsonl) into --out (default: the
//   joint_priors.json the name priors load, priors::priors_path());
//   prints "[priors] <n> joints -> <t> tokens -> <out>".
// kinemora-train-priors [--joints P] [--out P] [--permissive-only | --all-licenses]
//   the motion prior table (corpus/motion_prior_table.hpp) from --joints
//   (default out/corpus_v2/joints.jsonl) into --out (default: the
//   motion_priors.json the motion priors load); the licence gate is on
//   unless --all-licenses comes after the last --permissive-only; prints
//   "[train_priors] <n> joints -> <a> class+token / <b> token / <c> class /
//   <d> kind buckets -> <out>".
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {

int priors_main(const std::vector<std::string>& argv, Console& console);
int train_priors_main(const std::vector<std::string>& argv, Console& console);

}  // namespace kinemora::cli
