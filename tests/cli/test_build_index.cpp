// kinemora-build-index run in process: the missing-table line, the summary,
// the licence switches in command-line order, and a failed build that leaves
// the previous index in place.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/index_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

testing::Run build(const std::vector<std::string>& argv) { return testing::capture(build_index_main, argv); }

class BuildIndexProgram : public ::testing::Test {
 protected:
  // Declared before the three paths, which are built from it during initialisation.
  kinemora::testing::TempDir dir;
  fs::path robots = dir / "robots.jsonl";
  fs::path joints = dir / "joints.jsonl";
  fs::path out = dir / "new" / "robot_index.json";
  void SetUp() override {
    // One robot of each licence class, so the number of rows shows which licence switch was in
    // force: 1 for permissive robots alone, 2 for both.
    write_text_atomic(robots, R"({"robot": "open", "repo": "a", "license_class": "permissive"})"
                              "\n"
                              R"({"robot": "closed", "repo": "b", "license_class": "nonpermissive"})"
                              "\n");
    // Limits of -1.0 and 1.0 give a span of 2.0, the value checked later as rev_span_median. The
    // closed robot has no joint at all and must still get its row.
    write_text_atomic(joints, R"({"robot": "open", "repo": "a", "type": "revolute", "limit": {"lower": -1.0, "upper": 1.0}})"
                              "\n");
  }
  // The extra flags go to the end in the order given, which the test of the licence switches
  // relies on.
  std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a = {"--robots", robots.string(), "--joints", joints.string(), "--out", out.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

TEST_F(BuildIndexProgram, WritesTheIndexAndSaysSo) {
  const auto r = build(args({}));
  EXPECT_EQ(r.code, 0) << r.err;
  // One robot out of two: without a switch, just the permissive ones are indexed.
  EXPECT_EQ(r.out, "[build_index] 1 robots -> " + out.string() + "\n");
  const Json index = read_json_file(out);
  EXPECT_EQ(index["robots"][0]["rev_span_median"], 2.0);
  EXPECT_NE(read_text_file(out).back(), '\n');
}

TEST_F(BuildIndexProgram, LaterLicenceSwitchWins) {
  struct Case {
    std::vector<std::string> flags;
    int rows;
  };
  // Both switches act on one setting, so the last one decides. The fourth case uses shortened
  // names: --all stands for --all-licenses and --perm for --permissive-only, which comes last and
  // leaves 1 row.
  for (const Case& c : std::vector<Case>{{{"--all-licenses"}, 2},
                                         {{"--all-licenses", "--permissive-only"}, 1},
                                         {{"--permissive-only", "--all-licenses"}, 2},
                                         {{"--all", "--perm"}, 1},
                                         {{"--permissive-only"}, 1}}) {
    const auto r = build(args(c.flags));
    // ASSERT, because the cases share one output file: after a failed build the next line would
    // read the index left by the case before.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_json_file(out)["n_robots"], c.rows) << ::testing::PrintToString(c.flags);
  }
}

TEST_F(BuildIndexProgram, MissingRobotsTableWritesNothing) {
  // No --joints here, as the missing robots table must end the run first.
  const auto r = build({"--robots", (dir / "none.jsonl").string(), "--out", out.string()});
  EXPECT_EQ(r.code, 1);
  // The three escaped bytes are an em dash in UTF-8, so the message is compared byte for byte
  // whatever encoding this source is read in.
  EXPECT_EQ(r.out, "[build_index] robots not found: " + (dir / "none.jsonl").string() +
                       " \xe2\x80\x94 run corpus.build_catalog first\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(BuildIndexProgram, BrokenTableKeepsThePreviousIndex) {
  ASSERT_EQ(build(args({})).code, 0);
  const std::string before = read_text_file(out);
  // The robots table stays intact, which moves the failure to the second table, when part of the
  // input has already been read.
  write_text_atomic(joints, "{\"robot\": \"open\", \"type\":\n");
  // With --all-licenses a successful build would hold 2 robots and not 1, so an index written in
  // spite of the error could not equal the earlier one.
  const auto r = build(args({"--all-licenses"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
  // The message has to lead the user to the file and the line, not merely say that parsing failed.
  EXPECT_NE(r.err.find("joints.jsonl, line 1"), std::string::npos) << r.err;
  EXPECT_EQ(read_text_file(out), before);
}

}  // namespace
}  // namespace kinemora::cli
