// The gate program the container image runs: the plan read, the verdict
// written where the host's runner reads it back, the exit status.
#include <gtest/gtest.h>

#include <sstream>

#include "kinemora/fs.hpp"
#include "kinemora/gate/gate_program.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/verdict.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::gate {
namespace {
namespace fs = std::filesystem;

TEST(GateProgram, WritesTheVerdictTheHostReadsBack) {
  testing::TempDir dir;
  // No programs of this host take part: the verdict comes from the files.
  const testing::ScopedEnv path("PATH", (dir / "no-programs").string());
  ros2::StackPlan plan;
  plan.robot_name = "rover";
  plan.launch_order = {"description", "gazebo", "control"};
  const fs::path plan_file = dir.write("plan.json", dump_json(plan.to_dict(), JsonStyle::Compact, true));
  // The workspace exists but stays empty, so the plan has nothing to be checked against and the
  // verdict must be a failure.
  fs::create_directories(dir / "ws");
  const fs::path verdict_file = dir / "out" / "verdict.json";
  fs::create_directories(verdict_file.parent_path());

  std::ostringstream out, err;
  // Status 1 means that a verdict was written and it is negative; the next test keeps 2 for runs
  // that give no verdict.
  EXPECT_EQ(gate_program_main({(dir / "ws").string(), plan_file.string(), verdict_file.string()}, out, err), 1)
      << err.str();
  const ros2::VerdictReport verdict = ros2::VerdictReport::from_dict(parse_json(read_text_file(verdict_file)));
  EXPECT_EQ(verdict.robot_name, "rover");
  ASSERT_FALSE(verdict.checks.empty());
  EXPECT_FALSE(verdict.passed());
  // The static stage comes first and needs no external programs, so it reports even with this
  // PATH.
  EXPECT_EQ(verdict.checks.front().stage, "static");
  EXPECT_EQ(out.str().rfind("kinemora-gate: failed", 0), 0u) << out.str();
}

TEST(GateProgram, NoVerdictWithoutThreeArgumentsOrAReadablePlan) {
  testing::TempDir dir;
  const std::string ws = dir.path().string(), verdict = (dir / "verdict.json").string();
  // A plan with an unknown field is refused, not read with the field ignored.
  const std::string bad_plan = dir.write("bad.json", R"({"robot_name": "rover", "no_such_field": 1})").string();
  const std::vector<std::vector<std::string>> cases = {
      {ws, bad_plan},
      {ws, (dir / "missing.json").string(), verdict},
      {ws, dir.write("text.json", "not json").string(), verdict},
      {ws, bad_plan, verdict},
  };
  // The cases share one verdict path, and the file must stay absent after each of them, so that a
  // host never reads a result from a run that had none.
  for (const auto& args : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(gate_program_main(args, out, err), 2) << args.size();
    EXPECT_FALSE(err.str().empty());
    EXPECT_FALSE(fs::exists(verdict));
  }
  // Help works with a single argument, so the flag has to be recognised before the arguments are
  // counted. The usage goes to the output stream and the error stream stays empty.
  for (const char* flag : {"-h", "--help"}) {
    std::ostringstream out, err;
    EXPECT_EQ(gate_program_main({flag}, out, err), 0);
    EXPECT_EQ(out.str().rfind("usage: kinemora-gate WORKSPACE PLAN_JSON VERDICT_JSON\n", 0), 0u) << out.str();
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace kinemora::gate
