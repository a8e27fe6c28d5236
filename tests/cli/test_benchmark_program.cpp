// kinemora-benchmark run in process on a small catalog written in the test:
// robot lines, skipped robots, the aggregate block, the JSON report and the
// list mode.
#include <gtest/gtest.h>

#include "cli/bench_catalog.hpp"
#include "cli/cli_run.hpp"
#include "kinemora/cli/benchmark_command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

testing::Run bench(const std::vector<std::string>& argv) { return testing::capture([](const std::vector<std::string>& a, Console& c) { return benchmark_main(a, c); }, argv); }

// The small catalog of bench_catalog.hpp: "two", "gone" (missing), "closed" (GPL).
class BenchmarkProgram : public ::testing::Test {
 protected:
  // Must stay above catalog_, which is built from it: members are initialised in the order they
  // are declared.
  kinemora::testing::TempDir dir_;
  testing::BenchCatalog catalog_{dir_};
};

TEST_F(BenchmarkProgram, RunsCatalogAndWritesReport) {
  // Neither out nor deep exists yet, so the program has to make both folders before it writes.
  const fs::path report = dir_ / "out/deep/r.json";
  // --all takes in "two" and "gone"; "closed" is left out for its licence. Hence 2 robots are
  // announced, but the aggregate counts 1, because "gone" does not load. That is a skip and leaves
  // the exit code at 0.
  const auto r = bench({"--all", "--json", report.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  // The loader's own reason is cut out of the real output after the first "': " and put back into
  // the expected text. The wording of the reason may change, but the prefix may not, and nothing
  // may come before it.
  EXPECT_EQ(r.err, "  SKIP gone: failed to load 'gone': " + r.err.substr(r.err.find("': ") + 3));
  EXPECT_TRUE(r.out.starts_with("Running benchmark on 2 robot(s)...\n"
                                "  two                                parts= 2 gt_joints= 1 struct_r= 1.00 struct_p= 1.00 type= "))
      << r.out;
  EXPECT_NE(r.out.find("\n\n=== AGGREGATE ===\n  robots: 1\n  parts: 2\n  gt_joints: 1\n  structure_recall: 1.0\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nWrote " + report.string() + "\n"));

  const std::string text = read_text_file(report);
  EXPECT_EQ(text.back(), '}');  // no trailing newline
  const Json doc = parse_json(text);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "aggregate");
  EXPECT_EQ(doc["aggregate"].size(), 18u);
  // null, not 0, marks a ratio with nothing to divide by. The text output shows the same case as
  // None.
  EXPECT_TRUE(doc["aggregate"]["prismatic_recall"].is_null());
  ASSERT_EQ(doc["per_robot"].size(), 1u);
  const Json& row = doc["per_robot"][0];
  std::vector<std::string> keys;
  // The expected names are not in alphabetical order, so this also requires that the report keeps
  // its keys in the order they were added.
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "license", "parts", "gt_joints", "structure_recall",
                                            "structure_precision", "type_acc", "rotary_gt", "rotary_detected",
                                            "pris_gt", "pris_detected"}));
  EXPECT_EQ(row["license"], "MIT");
  // The dumped text is compared because 1 and 1.0 are equal as numbers; the report has to keep the
  // decimal point.
  EXPECT_EQ(row["structure_recall"].dump(), "1.0");
}

TEST_F(BenchmarkProgram, RunListChoices) {
  // --robots keeps order and duplicates, ignores --limit, and runs a name the
  // catalog does not offer with an empty licence.
  const fs::path report = dir_ / "r.json";
  // If --limit 0 were applied, no robot would run; three rows show that the names given take
  // precedence.
  auto r = bench({"--robots", "two", "closed", "two", "--limit", "0", "--json", report.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Running benchmark on 3 robot(s)...\n")) << r.out;
  const Json rows = read_json_file(report)["per_robot"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["name"], "closed");
  EXPECT_EQ(rows[1]["license"], "");

  // The permissive list is gone, two. A limit of -1 drops the last entry and leaves 1, 9 is cut to
  // the 2 there are, --all overrides --limit 1 and gives 2, and the tag quadruped matches only
  // gone.
  for (const auto& [argv, count] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"--limit", "0"}, 0}, {{"--limit", "-1"}, 1}, {{"--limit", "9"}, 2}, {{"--all", "--limit", "1"}, 2},
           {{"--tags", "quadruped"}, 1}}) {
    r = bench(argv);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.starts_with("Running benchmark on " + std::to_string(count) + " robot(s)...\n"))
        << argv[0] << " " << r.out;
  }
  r = bench({"--limit", "0"});
  // With no robots the aggregate is still printed, and its ratios read None instead of failing on
  // a division by zero.
  EXPECT_NE(r.out.find("  rotary_precision: None\n"), std::string::npos);
}

TEST_F(BenchmarkProgram, ListOnlyLists) {
  // A robot needs just one of the tags: gone has quadruped, two has arm, and both are listed.
  // --robots and --json are accepted beside --list but have no effect, so no report appears.
  const auto r = bench({"--list", "--tags", "arm", "quadruped", "--robots", "two", "--json", (dir_ / "x.json").string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "2 permissive robots with tags ['arm', 'quadruped']:\n"
                   "  gone                               BSD            gone  ['quadruped']\n"
                   "  two                                MIT            two  ['arm']\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
}

TEST_F(BenchmarkProgram, RefusedCommandLines) {
  // A limit that is no number, two options without their value and an unknown option. Each must be
  // refused before anything reaches standard output.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"--limit", "x"}, {"--robots"}, {"--json"}, {"--bogus"}}) {
    const auto r = bench(argv);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: kinemora-benchmark"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  // A report that cannot be written is an error, after the robots ran.
  dir_.write("file", "x");
  // "file" is a regular file and cannot serve as a folder. The exit code is 1 for a failed write,
  // against 2 for a bad command line.
  const auto r = bench({"--limit", "0", "--json", (dir_ / "file/r.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

}  // namespace
}  // namespace kinemora::cli
