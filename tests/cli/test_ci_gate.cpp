// The release gate: `tarvell-urdf ci-gate` over the committed set (offline,
// all three gates passing, its summary read by Python's json module and the
// round trip's exports loaded by MuJoCo and sdformat), a checkout whose
// regression manifest checks nothing, an earlier summary that must not
// outlive a run stopping early, the round trip of a corrupted MJCF export,
// the accuracy bounds and a NaN bound refused.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <sdf/Model.hh>
#include <sdf/Root.hh>

#include "cli/cli_run.hpp"
#include "kinemora/cli/ci_gate_command.hpp"
#include "kinemora/cli/regression.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// Set by the build as KINEMORA_SOURCE_DIR. The tests work in a temporary folder, so committed
// files are reached through this path.
const fs::path kSource = KINEMORA_SOURCE_DIR;

class CiGate : public testing::CliFolderTest {};

// Returns an empty path if the record lists no export of that format; the loader called with it
// then reports the failure.
std::string export_path(const Json& record, const std::string& format) {
  for (const Json& other : record["others"])
    if (other["format"] == format) return other["path"].get<std::string>();
  return "";
}

TEST_F(CiGate, TheCommittedSetPassesOffline) {
  // Built from the temporary folder before the working directory changes, so that the artifacts do
  // not end up in the checkout.
  const fs::path out = dir_.path() / "ci";
  testing::Run r;
  {
    // The gate looks up its fixtures and manifests from the working directory. The inner block
    // ends the change of directory before the checks, and r is declared outside to outlive it.
    kinemora::testing::ScopedCwd in_checkout(kSource);
    r = testing::run_main({"ci-gate", "--out", out.string()});
  }
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("== Accuracy gate ==\n  PASS\n== Export round-trip gate ==\n  PASS\n"
                                "== Real-file regression gate ==\n"))
      << r.out;
  // The path is printed with a single slash after it; the next test passes "ci/" and expects no
  // second one.
  EXPECT_TRUE(r.out.ends_with("\n\nArtifacts in " + out.string() +
                              "/ (scorecard.md/json, roundtrip.json, regression.json, ci_gate.json)\n\n"
                              "[CI GATE PASSED]\n"))
      << r.out;
  // An independent reader checks the four files. Opening them as ASCII requires other characters
  // to be escaped, parse_constant raises on NaN and Infinity, and dumping the data again has to
  // give the same text. list(d) also fixes the order of the summary's keys.
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "def bad(c): raise ValueError(c)\n"
       "for name in ['ci_gate.json', 'roundtrip.json', 'regression.json', 'scorecard.json']:\n"
       "  t=open(sys.argv[1]+'/'+name, encoding='ascii').read()\n"
       "  d=json.loads(t, parse_constant=bad)\n"
       "  assert json.dumps(d, indent=2)==t, name\n"
       "d=json.load(open(sys.argv[1]+'/ci_gate.json'))\n"
       "assert list(d)==['passed','accuracy_passed','roundtrip_passed','regression_passed','thresholds',"
       "'accuracy_failures','roundtrip_failures','regression_failures']\n"
       "assert d['passed'] and d['thresholds']=={'min_structure_recall':0.9,'min_type_accuracy':0.8,"
       "'max_corrections_per_robot':2.0}\n"
       "g=json.load(open(sys.argv[1]+'/regression.json'))\n"
       "assert g['ok'] and g['checked']==['arm_assembly','pin_joint'], g\n"
       "print('ok')",
       out.string()});
  // The script prints ok after its last assertion, so a failed one leaves the output empty.
  EXPECT_EQ(py.out, "ok\n");

  const Json records = read_json_file(out / "roundtrip.json");
  // ASSERT, as the two records are read by index. They have to come in the order of
  // kRoundTripFixtures.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["fixture"], kRoundTripFixtures[0]);
  EXPECT_EQ(records[1]["fixture"], kRoundTripFixtures[1]);
  for (const Json& record : records) {
    const std::string mjcf = export_path(record, "mjcf"), sdf_file = export_path(record, "sdf");
    char error[1000] = "";
    mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
    ASSERT_NE(m, nullptr) << mjcf << ": " << error;
    int hinges_and_slides = 0;  // a floating base adds a free joint the URDF has no counterpart of
    // Counts the joints that are not free, to match num_movable of the reference.
    for (int j = 0; j < m->njnt; ++j) hinges_and_slides += m->jnt_type[j] != mjJNT_FREE ? 1 : 0;
    EXPECT_EQ(hinges_and_slides, record["reference"]["num_movable"].get<int>()) << mjcf;
    mj_deleteModel(m);
    sdf::Root root;
    const sdf::Errors errors = root.Load(sdf_file);
    EXPECT_TRUE(errors.empty()) << sdf_file << ": " << (errors.empty() ? "" : errors[0].Message());
    // Model() is null if the file loads without a model at its top level, and the next line uses
    // the pointer.
    ASSERT_NE(root.Model(), nullptr) << sdf_file;
    EXPECT_EQ(static_cast<int>(root.Model()->LinkCount()), record["reference"]["num_links"].get<int>()) << sdf_file;
  }
}

TEST_F(CiGate, AnEmptyRegressionManifestFailsWithNothingChecked) {
  // The manifest exists and is valid but lists nothing. A gate with no work must fail here, or an
  // emptied list would let a release through.
  dir_.write(kRegressionManifestFile, R"({"entries": []})");
  const auto r = testing::run_main({"ci-gate", "--out", "ci/", "--validation-manifest", "",
                                    "--min-type-accuracy", "0.5"});
  EXPECT_EQ(r.code, 1) << r.err;
  // The temporary folder holds none of the round-trip fixtures, and their absence counts as a
  // failure as well.
  EXPECT_NE(r.out.find("== Export round-trip gate ==\n  FAIL: no round-trip fixtures available\n"
                       "  -> round-trip gate FAILED\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  (no real files present; skipped 0)\n  FAIL: nothing checked: "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Artifacts in ci/ (scorecard.md/json, roundtrip.json, regression.json, "
                              "ci_gate.json)\n\n[CI GATE FAILED]\n"))
      << r.out;
  const Json summary = read_json_file("ci/ci_gate.json");
  EXPECT_FALSE(summary["passed"].get<bool>());
  EXPECT_FALSE(summary["regression_passed"].get<bool>());
  EXPECT_EQ(summary["roundtrip_failures"], Json::array({kNoRoundTripFixtures}));
  // The summary records the bound given on the command line, not the default of 0.8.
  EXPECT_EQ(summary["thresholds"]["min_type_accuracy"], 0.5);
  // The record file is written even with nothing in it, so a reader finds an empty list and not a
  // missing file.
  EXPECT_EQ(read_text_file("ci/roundtrip.json"), "[]");
}

TEST_F(CiGate, ARunThatStopsLeavesNoEarlierSummaryBehind) {
  // A leftover from an earlier run that claims success. It has to be removed before the work
  // starts, since this run does not get far enough to replace it.
  dir_.write("ci/ci_gate.json", R"({"passed": true})");
  // A regular file with the name of the work folder makes the run throw partway.
  dir_.write("ci/roundtrip", "a file where the work folder goes");
  CiGateRun run;
  run.out_dir = "ci";
  std::ostringstream out, err;
  Console console{out, err};
  // run_ci_gate is called directly so that the exception itself can be observed, with no exit code
  // in between.
  EXPECT_ANY_THROW(run_ci_gate(run, console));
  EXPECT_FALSE(fs::exists("ci/ci_gate.json"));
}

TEST_F(CiGate, ACorruptedMjcfExportFailsTheRoundTripReadably) {
  const std::string fixture = kRoundTripFixtures[0];
  const fs::path work = dir_.path() / "rt";
  // Converted once and checked twice. The same result goes into both checks, so the damaged file
  // is the one difference between them.
  const pipeline::ConversionResult result = pipeline::convert(kSource / fixture, work, roundtrip_options());
  const RoundTripOutcome good = check_roundtrip(fixture, result, work);
  // The streamed part is evaluated only if the check fails, which is when failure holds a value;
  // it is not dereferenced otherwise.
  EXPECT_FALSE(good.failure) << *good.failure;
  EXPECT_TRUE(good.record["ok"].get<bool>());
  const std::string mjcf = export_path(good.record, "mjcf");
  ASSERT_TRUE(fs::is_regular_file(mjcf));
  std::string text = read_text_file(mjcf);
  // Half of the text leaves XML elements open, so the file cannot be parsed.
  write_text_atomic(mjcf, text.substr(0, text.size() / 2));

  // This works only as long as the check reads the exports already in the work folder and does not
  // write them anew.
  const RoundTripOutcome bad = check_roundtrip(fixture, result, work);
  ASSERT_TRUE(bad.failure);
  EXPECT_TRUE(bad.failure->starts_with("arm_assembly: round-trip inconsistent (mjcf: MJCF parse failed: ")) << *bad.failure;
  EXPECT_FALSE(bad.record["ok"].get<bool>());
  // The fixture name is added after the other keys, and the failing path must keep that order too.
  EXPECT_EQ(std::prev(bad.record.end()).key(), "fixture");
  EXPECT_EQ(bad.record["fixture"], fixture);
}

TEST_F(CiGate, EachBrokenAccuracyBoundIsOneFailureLine) {
  std::ostringstream out, err;
  Console console{out, err};
  // Bounds no scorecard can meet: the two ratios do not exceed 1, and a number of corrections is
  // not below 0. Each bound must give its own line, so the gate may not stop at the first.
  const GateResult g = accuracy_gate("ci", Thresholds{1.5, 1.25, -1.0}, std::nullopt, console);
  EXPECT_FALSE(g.passed);
  ASSERT_EQ(g.failures.size(), 3u);
  EXPECT_TRUE(g.failures[0].starts_with("structure_recall ") && g.failures[0].ends_with(" < 1.5")) << g.failures[0];
  EXPECT_TRUE(g.failures[1].starts_with("type_accuracy ") && g.failures[1].ends_with(" < 1.25")) << g.failures[1];
  EXPECT_TRUE(g.failures[2].starts_with("corrections_per_robot ") && g.failures[2].ends_with(" > -1.0"))
      << g.failures[2];
  // The scorecard is written although the gate failed, as it is what explains the failure.
  EXPECT_TRUE(fs::is_regular_file("ci/scorecard.json"));
  EXPECT_TRUE(fs::is_regular_file("ci/scorecard.md"));
  // Bounds the scorecard meets exactly pass.
  const Json overall = g.report["overall"];
  // The bounds are the measured values themselves. They pass because a minimum fails only when the
  // value is below it and the maximum only when it is above.
  const GateResult exact =
      accuracy_gate("ci", Thresholds{overall["structure_recall"].get<double>(),
                                     overall["type_accuracy_on_matched"].get<double>(),
                                     overall["corrections_per_robot"].get<double>()},
                    std::nullopt, console);
  EXPECT_TRUE(exact.passed) << exact.failures.size();
}

// A NaN bound would let every comparison it guards pass: refused, before
// any gate runs or any artifact is written, by the command and the program.
TEST_F(CiGate, ANanBoundIsRefusedBeforeAnyGate) {
  // Three spellings, because the number parser accepts nan in any mix of cases. The message shows
  // nan in lower case for each.
  for (const auto& [flag, value] : {std::pair{"--min-structure-recall", "nan"},
                                    std::pair{"--min-type-accuracy", "NaN"},
                                    std::pair{"--max-corrections-per-robot", "NAN"}}) {
    SCOPED_TRACE(flag);
    const auto cmd = testing::run_main({"ci-gate", "--out", "ci", flag, value});
    EXPECT_EQ(cmd.code, 2);
    EXPECT_EQ(cmd.out, "");
    EXPECT_EQ(cmd.err, std::string("error: argument ") + flag + ": nan is no threshold; give a number (e.g. " + flag +
                           " 0.9)\n");
    std::ostringstream out, err;
    Console console{out, err};
    // The stand-alone entry point gets the same arguments without the command name, and its error
    // text must equal that of the subcommand.
    EXPECT_EQ(ci_gate_main({"--out", "ci", flag, value}, console), 2);
    EXPECT_EQ(err.str(), cmd.err);
    // Not even the output folder may appear, which shows that the refusal comes before any work.
    EXPECT_FALSE(fs::exists("ci"));
  }
}

TEST_F(CiGate, TheFixturesAreWhatTheirGeneratorsWrite) {
  pipeline::PipelineOptions o;
  // Switches off everything beside the conversion itself: the zip, the review file, the dataset
  // log, the uploads and the simulation check.
  o.output.write_zip = o.record.write_review = o.record.log_dataset = o.record.collect_uploads = o.physics.validate_sim = false;
  pipeline::convert(kSource / "examples" / "sample_mechanism.obj", "mech", o);
  // Compared byte for byte. A change to the converter that alters this GLB has to come with a
  // renewed fixture, or the gate would go on testing an outdated file.
  EXPECT_EQ(read_text_file("mech/sample_mechanism.original.glb"), read_text_file(kSource / kRoundTripFixtures[0]));
  // The second fixture is a plain copy of a benchmark case; renewing one of them means renewing
  // the other.
  EXPECT_EQ(read_text_file(kSource / "data" / "benchmark" / "step_cases" / "pin_00.step"),
            read_text_file(kSource / kRoundTripFixtures[1]));
}

}  // namespace
}  // namespace kinemora::cli
