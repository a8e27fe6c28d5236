/*
 * Turns three paths into one gate run: the plan is parsed, run_gate judges the workspace, and the
 * verdict is written to its file before the result line is printed. A failed write therefore ends
 * in 2 with no result line, and 1 is kept for a gate that ran and did not pass.
 */
#include "kinemora/gate/gate_program.hpp"

#include <exception>
#include <filesystem>

#include "kinemora/fs.hpp"
#include "kinemora/gate/release_gate.hpp"
#include "kinemora/json.hpp"

namespace kinemora::gate {
namespace fs = std::filesystem;

int gate_program_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage = "usage: kinemora-gate WORKSPACE PLAN_JSON VERDICT_JSON\n";
  // Help is looked for only in a lone argument; "-h" as one of three is taken as a path.
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kUsage
        << "\nRuns the release gate on WORKSPACE for the plan in PLAN_JSON and writes the verdict to "
           "VERDICT_JSON.\nExit 0 passed, 1 failed, 2 no verdict.\n";
    return 0;
  }
  if (args.size() != 3) {
    err << kUsage;
    return 2;
  }
  const fs::path workspace = args[0], plan_file = args[1], verdict_file = args[2];
  ros2::StackPlan plan;
  try {
    plan = ros2::StackPlan::from_dict(parse_json(read_text_file(plan_file)));
  } catch (const std::exception& e) {
    err << "kinemora-gate: cannot read the plan " << plan_file.string() << ": " << e.what() << "\n";
    return 2;
  }
  ros2::VerdictReport verdict;
  try {
    verdict = run_gate(workspace, plan);
    write_text_atomic(verdict_file, dump_json(verdict.to_dict(), JsonStyle::Indent2, true) + "\n");
  } catch (const std::exception& e) {
    err << "kinemora-gate: " << e.what() << "\n";
    return 2;
  }
  out << "kinemora-gate: " << (verdict.passed() ? "passed" : "failed");
  if (const auto blocker = verdict.blocker()) out << " (" << *blocker << ")";
  out << "\n";
  return verdict.passed() ? 0 : 1;
}

}  // namespace kinemora::gate
