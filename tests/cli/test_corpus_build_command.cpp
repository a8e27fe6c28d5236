// kinemora-corpus: the three summary lines and the usage error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "kinemora/cli/corpus_build_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Runs corpus_build_main in-process on a temporary folder that holds one URDF that parses and one
// with an xacro tag left in it, and compares the whole standard output with the expected summary.
// A second call without --datasets must return 2 and name that option on the error stream.
TEST(CorpusBuildCommand, PrintsTheSummaryLines) {
  TempDir dir;
  dir.write("data/Quadruped-main/dog.urdf",
            "<robot name='dog'><link name='a'/><link name='b'/>"
            "<joint name='j' type='revolute'><parent link='a'/><child link='b'/></joint></robot>");
  dir.write("data/Quadruped-main/bad.urdf", "<robot name=\"it's\"><xacro:leg/></robot>");
  std::ostringstream out, err;
  Console console{out, err};
  // The trailing slash stays in this string, and the summary must end in the same text: the path
  // is printed as given.
  const std::string out_arg = (dir / "out/").string();
  EXPECT_EQ(corpus_build_main({"--datasets", (dir / "data").string(), "--out", out_arg}, console), 0);
  EXPECT_EQ(out.str(), "[OK] Parsed 1/2 URDFs. Wrote dataset + report to " + out_arg +
                           "\n"
                           "     joint types: {'revolute': 1}\n"
                           "     parse errors: {'unexpanded-xacro': 1}\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "out/analysis_report.md"));

  std::ostringstream out2, err2;
  Console console2{out2, err2};
  EXPECT_EQ(corpus_build_main({"--out", "x"}, console2), 2);
  EXPECT_NE(err2.str().find("--datasets"), std::string::npos);
}

}  // namespace
}  // namespace kinemora::cli
