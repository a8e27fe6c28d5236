// kinemora-validation-set and the `validate-set` command: count-mode entries
// converted and compared (matches by value, mismatch lines, a failed
// conversion, a missing file passed over), the combined report read back by
// Python's json module, and the counting rule itself.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/validate_set_command.hpp"
#include "kinemora/fs.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// Runs the validation-set program on small manifests written to a temporary folder and compares
// its exit code, printed text and JSON report. A sample mechanism from the source tree, reached by
// its full path because the tests work in another folder, supplies the real conversions. The last
// two tests need no files: they pass hand-built results and expectations straight to the counting
// and comparing functions on which the program's verdicts rest.
const fs::path kMechanism = fs::path(KINEMORA_SOURCE_DIR) / "examples" / "sample_mechanism.obj";

testing::Run validation_set(const std::vector<std::string>& argv) {
  return testing::capture([](const std::vector<std::string>& a, Console& c) { return validation_set_main(a, c); },
                          argv);
}

// The program keeps its work folder; the test's folder takes it.
class ValidationSetProgram : public testing::CliFolderTest {
 protected:
  // The folder belongs to the base class, so it exists before this member reads its path and
  // outlasts the restored variable.
  kinemora::testing::ScopedEnv tmp_{"TMPDIR", dir_.path().string()};
};

TEST_F(ValidationSetProgram, CountModeComparesCountsAndReportsEveryOutcome) {
  // Not a readable mesh, so this entry's conversion fails; the entry must be reported without
  // ending the run.
  dir_.write("junk.obj", "garbage\n");
  const std::string input = kMechanism.string();
  // The robot's name lies outside the Basic Multilingual Plane; the manifest
  // spells it as a surrogate pair.
  dir_.write("m.json", R"({"robots": [
    {"name": "robot_\ud83e\udd16", "input": ")" + input + R"(", "expect": {"num_links": 7.0, "num_movable": 2}},
    {"name": "mism", "input": ")" + input + R"(", "input_type": "mesh",
     "expect": {"num_revolute": 2, "bogus": 1, "num_prismatic": true}},
    {"name": "broken", "input": "junk.obj", "expect": {}},
    {"name": "gone", "input": "missing.obj", "expect": {}},
    {"name": "_doc", "input": ")" + input + R"(", "expect": {}}
  ]})");
  // The folder out/new does not exist yet, so writing the report has to create it.
  const auto r = validation_set({"--manifest", "m.json", "--json", "out/new/summary.json"});
  // The failed entries alone set the exit code to 1; the report is still written.
  EXPECT_EQ(r.code, 1) << r.err;
  // Both conversions of the same input give these counts. 7.0 equals 7, so the first robot passes,
  // and true equals 1, so num_prismatic is absent from the second robot's mismatches.
  const std::string counts = "{'num_links': 7, 'num_movable': 2, 'num_revolute': 1, 'num_prismatic': 1}";
  // Five entries make three robots: "gone" has no input file, and "_doc" is left out although its
  // input exists.
  EXPECT_EQ(testing::without_progress(r.out),
            "Edge-mode cases: 0  \u00b7  count-mode robots: 3\n"
            "Count expectations:\n"
            "  [PASS] robot_\U0001F916: " + counts + "\n"
            "  [FAIL] mism: " + counts + "  <- num_revolute: expected 2, got 1; bogus: expected 1, got None\n"
            "  [FAIL] broken: (no result)  <- conversion failed: IngestFailedError: Could not read 'junk.obj': "
            "OBJ-file is too small. (is the file complete and of the format its suffix says?)\n"
            "Wrote out/new/summary.json\n");

  // Strict json reads the report; the same options write the same bytes.
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "def bad(c): raise ValueError(c)\n"
       "t=open(sys.argv[1], encoding='ascii').read()\n"
       "d=json.loads(t, parse_constant=bad)\n"
       "assert json.dumps(d, indent=2)==t\n"
       "e=d['expectations']\n"
       "assert list(d)==['expectations'] and [x['name'] for x in e]==['robot_\\U0001F916','mism','broken']\n"
       "assert e[0]['passed'] and e[0]['expected']=={'num_links': 7.0, 'num_movable': 2}\n"
       "assert e[2]['actual']=={} and not e[2]['passed']\n"
       "print('ok')",
       "out/new/summary.json"});
  // The script prints ok after its last assertion, so a failed one leaves this output empty.
  EXPECT_EQ(py.out, "ok\n");
}

TEST_F(ValidationSetProgram, AnEmptySetWritesAnEmptyReportAndPasses) {
  dir_.write("m.json", R"({"robots": []})");
  const auto r = validation_set({"--manifest", "m.json", "--json", "r.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Edge-mode cases: 0  \u00b7  count-mode robots: 0\nWrote r.json\n");
  // With no robots the report has no "expectations" key at all, rather than an empty list.
  EXPECT_EQ(read_text_file("r.json"), "{}");
  // The command runs the program, not a placeholder.
  const auto cmd = testing::run_main({"validate-set", "--manifest", "m.json"});
  EXPECT_EQ(cmd.code, 0) << cmd.err;
  // Without --json there is no "Wrote" line.
  EXPECT_EQ(cmd.out, "Edge-mode cases: 0  \u00b7  count-mode robots: 0\n");
}

TEST_F(ValidationSetProgram, AnEntryNameThatIsNoFolderNameIsRefused) {
  dir_.write("m.json", R"({"robots": [{"name": "../escape", "input": ")" + kMechanism.string() +
                           R"(", "expect": {}}]})");
  const auto r = validation_set({"--manifest", "m.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
  // Seen from the test's folder, ../escape would be its sibling, so the check looks in the parent.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape"));
}

TEST(CountMode, OnlySingleAxisJointsAreMovableAndLoopsCountNowhere) {
  pipeline::ConversionResult result;
  // The link count is taken over as given; it does not follow from the seven joints added below.
  result.num_links = 9;
  for (JointKind k : {JointKind::FIXED, JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC,
                      JointKind::SPHERICAL, JointKind::PLANAR, JointKind::SCREW}) {
    JointPrediction j;
    j.kind = k;
    result.joints.push_back(j);
  }
  JointPrediction loop;
  loop.kind = JointKind::REVOLUTE;
  result.loop_joints.push_back(loop);
  // Revolute, continuous and prismatic make three movable joints, and continuous also counts as
  // revolute, which gives two. Had the loop joint counted, these would be four and three.
  EXPECT_EQ(actual_counts(result),
            (Json{{"num_links", 9}, {"num_movable", 3}, {"num_revolute", 2}, {"num_prismatic", 1}}));
}

TEST(CountMode, ExpectedValuesCompareByValue) {
  // There is no "other" key, so the cases that expect one compare against None.
  const Json actual = {{"num_links", 3}, {"num_movable", 1}};
  struct Case {
    Json expected;
    std::vector<std::string> lines;
  } cases[] = {
      {{{"num_links", 3.0}, {"num_movable", true}}, {}},
      {{{"num_links", 2.5}}, {"num_links: expected 2.5, got 3"}},
      {{{"num_links", 1e16}}, {"num_links: expected 1e+16, got 3"}},
      {{{"num_links", "3"}}, {"num_links: expected 3, got 3"}},
      {{{"num_links", nullptr}}, {"num_links: expected None, got 3"}},
      {{{"other", nullptr}}, {}},
      {{{"other", false}, {"num_movable", 2}}, {"other: expected False, got None", "num_movable: expected 2, got 1"}},
  };
  // Numbers and booleans compare by value, so 3.0 matches 3 and true matches 1. The string "3"
  // differs from 3 although both print alike, and an expected null matches an absent key. Lines
  // follow the order of the expected keys, as the last case shows.
  for (const Case& c : cases) EXPECT_EQ(count_mismatches(c.expected, actual), c.lines) << c.expected.dump();
}

}  // namespace
}  // namespace kinemora::cli
