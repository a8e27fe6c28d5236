// The real-file regression harness over a checkout root written in the test:
// recording the golden baseline (byte for byte what Python's json module
// writes with sorted keys), a match, a drift, files that are not present,
// a manifest that checks nothing, and entry names that are no folder names.
// The committed manifest and baseline are checked against the fixtures.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/regression.hpp"
#include "kinemora/fs.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KINEMORA_SOURCE_DIR;

testing::Run regression(const std::vector<std::string>& argv) {
  return testing::capture([](const std::vector<std::string>& a, Console& c) { return regression_main(a, c); }, argv);
}

class RegressionHarness : public testing::CliFolderTest {
 protected:
  kinemora::testing::ScopedEnv tmp_{"TMPDIR", dir_.path().string()};  // where the kept work folders go
  void manifest(const std::string& entries) {
    dir_.write(kRegressionManifestFile, R"({"entries": [)" + entries + "]}");
  }
  void SetUp() override {
    fs::copy_file(kSource / "examples" / "sample_mechanism.obj", dir_.write("files/mech.obj", ""),
                  fs::copy_options::overwrite_existing);
  }
};

TEST_F(RegressionHarness, RecordsTheBaselineThenMatchesAndCatchesDrift) {
  manifest(R"({"name": "mech", "path": "files/mech.obj"}, {"name": "absent", "path": "files/Not Here.STEP"})");
  // An entry the manifest no longer lists survives the rewrite; non-BMP text stays escaped.
  dir_.write(kRegressionGoldenFile, R"({"zz_old": {"note": "caf\u00e9 \ud83e\udd16", "num_links": 1}})");
  auto r = regression({"--root", ".", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testing::without_progress(r.out),
            "[mech] golden updated: 7L/6J (2 movable)\n\nWrote golden baseline -> " +
                (dir_.path() / kRegressionGoldenFile).string() +
                "\n\nSkipped (file not present locally): absent\n");
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "t=open(sys.argv[1], encoding='ascii').read()\n"
       "d=json.loads(t)\n"
       "assert t==json.dumps(d, indent=2, sort_keys=True)+'\\n'\n"
       "assert list(d)==['mech','zz_old'] and d['zz_old']['note']=='caf\\u00e9 \\U0001F916'\n"
       "print('ok')",
       kRegressionGoldenFile});
  EXPECT_EQ(py.out, "ok\n");

  r = regression({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[mech] OK: 7L/6J (2 movable)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nAll 1 checked file(s) match the golden baseline.\n")) << r.out;

  Json golden = read_json_file(kRegressionGoldenFile);
  golden["mech"]["num_links"] = 8;
  golden["mech"]["topology"].push_back("base_plate->ghost:fixed");
  write_text_atomic(kRegressionGoldenFile, golden_text(golden));
  r = regression({});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.ends_with("\n=== REGRESSIONS ===\n[mech] REGRESSION:\n  num_links: golden=8 -> now=7\n"
                              "  - lost edge: base_plate->ghost:fixed\n"))
      << r.out;
}

TEST_F(RegressionHarness, NothingCheckedFails) {
  for (const std::string& entries : {std::string(), std::string(R"({"name": "absent", "path": "nope.step"})")}) {
    manifest(entries);
    RegressionRun run;
    run.root = ".";
    run.work_root = "work";
    std::ostringstream out, err;
    Console console{out, err};
    const Json report = run_regression(run, console);
    EXPECT_FALSE(report["ok"].get<bool>()) << entries;
    ASSERT_EQ(report["failures"].size(), 1u);
    EXPECT_TRUE(report["failures"][0].get<std::string>().starts_with("nothing checked: ")) << report.dump();
    const auto r = regression({});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("\nNo manifest files present locally \u2014 nothing checked.\n")) << r.out;
  }
  // A name missing from the manifest selects nothing, which checks nothing.
  manifest(R"({"name": "mech", "path": "files/mech.obj"})");
  EXPECT_EQ(regression({"--only", "other"}).code, 1);
}

TEST_F(RegressionHarness, AMissingBaselineEntryOrAFailedConversionIsAFailure) {
  dir_.write("files/junk.step", "not a step file\n");
  manifest(R"({"name": "mech", "path": "files/mech.obj"}, {"name": "junk", "path": "files/junk.step"})");
  const auto r = regression({});
  EXPECT_EQ(r.code, 1);
  const std::string out = r.out;
  EXPECT_NE(out.find("=== REGRESSIONS ===\n[mech] no golden baseline (run --update to record it)\n[junk] conversion "
                     "FAILED: "),
            std::string::npos)
      << out;
  // Update mode records what converted and keeps going past the failure.
  EXPECT_EQ(regression({"--update"}).code, 0);
  EXPECT_EQ(read_json_file(kRegressionGoldenFile).size(), 1u);
}

TEST_F(RegressionHarness, EntryNamesMustBeFolderNames) {
  for (const char* name : {"../up", "a/b", "", "."}) {
    manifest(std::string(R"({"name": ")") + name + R"(", "path": "files/mech.obj"})");
    const auto r = regression({});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "up"));
}

TEST(CommittedRegressionSet, TheBaselineIsInItsOwnFormAndTheFixturesArePresent) {
  const std::string text = read_text_file(kSource / kRegressionGoldenFile);
  EXPECT_EQ(golden_text(parse_json(text)), text);
  int present = 0;
  for (const RegressionEntry& e : read_regression_manifest(kSource / kRegressionManifestFile))
    if (fs::exists(kSource / e.path)) {
      ++present;
      EXPECT_TRUE(parse_json(text).contains(e.name)) << e.name;
    }
  EXPECT_GE(present, 2);
}

}  // namespace
}  // namespace kinemora::cli
