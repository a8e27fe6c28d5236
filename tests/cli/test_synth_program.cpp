// kinemora-synth run in process: the summary line with the folder as given,
// the default folder, and the usage errors that write nothing.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/synth_command.hpp"
#include "kinemora/corpus/synthetic.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

// Runs the synthetic-robot program inside the test process and compares its files with robots
// generated a second time from the same seed. Each test moves into a fresh temporary folder before
// the first call, so relative paths and the default folder land there. The error test checks exit
// code, message and a folder left empty.
testing::Run synth(const std::vector<std::string>& argv) { return testing::capture(synth_main, argv); }

TEST(SynthProgram, WritesTheSeriesAndSummarises) {
  kinemora::testing::TempDir dir;
  kinemora::testing::ScopedCwd cwd(dir.path());
  const auto r = synth({"--n", "3", "--seed", "7", "--out", "O"});
  ASSERT_EQ(r.code, 0) << r.err;
  // One generator runs through all three robots in order, because each robot is drawn from the
  // state the previous one left.
  PyRandom rng(7);
  std::size_t joints = 0;
  for (int i = 0; i < 3; ++i) {
    const auto robot = corpus::generate_robot(rng, corpus::synth_robot_name(i));
    joints += robot.joints.size();
    EXPECT_EQ(read_text_file(dir / "O" / robot.name / (robot.name + ".urdf")), corpus::robot_to_urdf(robot));
  }
  EXPECT_EQ(r.out, "[OK] wrote 3 synthetic robots (" + std::to_string(joints) + " joints) -> O\n");

  const auto none = synth({"--n", "0"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "[OK] wrote 0 synthetic robots (0 joints) -> datasets/synthetic\n");
  EXPECT_TRUE(fs::is_empty(dir / "datasets" / "synthetic"));
  // A negative count writes no robot but is echoed as given, and the folder is printed normalised:
  // ./N//x/ becomes N/x.
  EXPECT_EQ(synth({"--n", "-2", "--out", "./N//x/"}).out, "[OK] wrote -2 synthetic robots (0 joints) -> N/x\n");
}

TEST(SynthProgram, UsageErrorsWriteNothing) {
  kinemora::testing::TempDir dir;
  kinemora::testing::ScopedCwd cwd(dir.path());
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"--n", "abc"}, {"--seed", "1.5"},
                                               {"--seed", "-1"}, {"--bogus"}}) {
    const auto r = synth(argv);
    EXPECT_EQ(r.code, 2) << argv[0];
    EXPECT_NE(r.err.find("kinemora-synth: error: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace kinemora::cli
