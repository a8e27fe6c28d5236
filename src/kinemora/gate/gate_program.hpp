#pragma once
// The release gate as a program, `kinemora-gate WORKSPACE PLAN_JSON
// VERDICT_JSON`: what the gate's container image runs (its entry script
// passes the mounted workspace, plan and verdict paths) so the host's
// container runner reads the verdict back.
//
// The plan file holds a StackPlan's JSON form (read strictly); the gate runs
// on the workspace with the default options (this host's programs) and the
// verdict's JSON form is written atomically. Returns 0 when the gate passed,
// 1 when it failed (the verdict written either way), 2 for a wrong argument
// count, a plan that cannot be read or a gate that could not run to its
// verdict (a message on `err`, no verdict). A lone -h or --help prints the
// usage on `out` and returns 0.
#include <ostream>
#include <string>
#include <vector>

namespace kinemora::gate {

int gate_program_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kinemora::gate
