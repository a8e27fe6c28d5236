/*
 * Runs three release gates in a fixed order and reduces them to one status: accuracy against
 * thresholds, export round trips on fixtures, and regression on real files. The standalone program
 * and the ci-gate command both pass through run_checked, which tests the thresholds and then calls
 * run_ci_gate. A gate hands back a GateResult, and a failed one does not stop the next. The
 * summary, ci_gate.json, is removed at the start and written last, from all three results.
 */
#include "kinemora/cli/ci_gate_command.hpp"

#include <cmath>
#include <iostream>

#include "kinemora/benchmark/validation_set.hpp"
#include "kinemora/cli/benchmark_command.hpp"
#include "kinemora/cli/command.hpp"
#include "kinemora/cli/gate_files.hpp"
#include "kinemora/cli/regression.hpp"
#include "kinemora/cli/scorecard_command.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/validate/roundtrip.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// Missing, null and zero read as 0.0 (a zero figure fails any positive minimum).
double figure_or_zero(const Json& overall, const char* key) {
  const auto it = overall.find(key);
  if (it == overall.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// Failures are listed whatever the verdict, because `passed` is a field of its own: the regression
// gate takes it from its report, not from the list. The flush brings the verdict out before the
// next gate starts its work.
void print_gate(const GateResult& g, const char* failed_line, Console& console) {
  for (const std::string& f : g.failures) console.out << "  FAIL: " << f << "\n";
  console.out << (g.passed ? "  PASS" : failed_line) << "\n" << std::flush;
}

// Shared by the standalone program and the subcommand, so both take the same flags with the same
// defaults. run_checked and run_from_args look the values up by names derived from these flags, so
// a renamed flag must be changed there too.
void ci_gate_options(Parser& p) {
  p.value({"--out"}, ArgValue(std::string("out/ci")), "Artifact dir.");
  p.value({"--validation-manifest"}, ArgValue(std::string(benchmark::kDefaultValidationManifest)),
          "Curated real validation set manifest (optional).");
  p.value({"--root"}, ArgValue(std::string(".")),
          "Checkout root holding benchmark/ and tests/fixtures/ (default: .).");
  p.value({"--min-structure-recall"}, ArgValue(0.9), "", ValueType::Real);
  p.value({"--min-type-accuracy"}, ArgValue(0.8), "", ValueType::Real);
  p.value({"--max-corrections-per-robot"}, ArgValue(2.0), "", ValueType::Real);
}

CiGateRun run_from_args(const Namespace& args) {
  CiGateRun r;
  r.out_dir = args.text("out");
  r.root = args.text("root");
  const std::string manifest = args.text("validation_manifest");
  // An empty manifest option leaves the field unset, and the accuracy gate then scores the
  // synthetic cases alone.
  if (!manifest.empty()) r.validation_manifest = manifest;
  // Filled by position with three values of one type, so a different field order in Thresholds
  // would still compile and swap the limits.
  r.thresholds = {args.real("min_structure_recall"), args.real("min_type_accuracy"),
                  args.real("max_corrections_per_robot")};
  return r;
}

// A NaN bound compares false both ways, so every test it guards would pass
// unseen: the gate refuses it before anything runs, as the parser refuses a
// value that is no number at all.
int run_checked(const Namespace& args, Console& console) {
  for (const auto& [dest, flag] : {std::pair{"min_structure_recall", "--min-structure-recall"},
                                   std::pair{"min_type_accuracy", "--min-type-accuracy"},
                                   std::pair{"max_corrections_per_robot", "--max-corrections-per-robot"}}) {
    // Only NaN is stopped. An infinite maximum gets through and switches that one limit off, as no
    // figure is greater than infinity.
    if (std::isnan(args.real(dest))) {
      console.err << "error: argument " << flag << ": nan is no threshold; give a number (e.g. " << flag
                  << " 0.9)\n";
      return 2;
    }
  }
  return run_ci_gate(run_from_args(args), console);
}

int cmd_ci_gate(Namespace& args, Console& console) { return run_checked(args, console); }

}  // namespace

Json Thresholds::to_dict() const {
  return Json{{"min_structure_recall", min_structure_recall},
              {"min_type_accuracy", min_type_accuracy},
              {"max_corrections_per_robot", max_corrections_per_robot}};
}

GateResult accuracy_gate(const fs::path& out_dir, const Thresholds& thresholds,
                         const std::optional<fs::path>& validation_manifest, Console& console) {
  // The synthetic cases form the base, and the curated set is appended when its manifest is a
  // regular file. An absent manifest is passed over without a message, while one that fails to
  // load leaves a note on the error stream; in both cases the gate carries on.
  std::vector<benchmark::ScorecardCase> cases = synthetic_step_cases(console);
  std::error_code ec;
  if (validation_manifest && fs::is_regular_file(*validation_manifest, ec)) {
    try {
      for (auto& c : benchmark::load_validation_cases(*validation_manifest)) cases.push_back(std::move(c));
    } catch (const std::exception& e) {
      console.err << "  (validation set skipped: " << e.what() << ")\n";
    }
  }
  // With nothing to score the gate fails instead of passing on an empty set, and it returns before
  // any scorecard is written.
  if (cases.empty()) return {false, Json{{"error", kNoScorecardCasesFailure}}, {kNoScorecardCasesFailure}};
  const benchmark::Scorecard card = evaluate_cases(cases);
  const Json report = card.to_dict();
  // Both scorecard files are written before the thresholds are tested, so a failing run still
  // leaves its figures to look at.
  make_directories(out_dir);
  write_json_report(out_dir / "scorecard.json", report);
  write_text_atomic(out_dir / "scorecard.md", card.to_markdown());
  const Json overall = report.value("overall", Json::object());
  const double sr = figure_or_zero(overall, "structure_recall");
  const double ta = figure_or_zero(overall, "type_accuracy_on_matched");
  // Kept as Json so that absence stays visible. The two minimums read a missing figure as 0.0 and
  // fail a bound such as 0.9, whereas a missing or null correction count is no number and skips
  // its maximum.
  const Json cpr = overall.value("corrections_per_robot", Json());
  std::vector<std::string> failures;
  // All three comparisons are strict, so a figure equal to its bound passes: recall 0.9 against
  // 0.9, or 2.0 corrections against 2.0.
  if (sr < thresholds.min_structure_recall)
    failures.push_back("structure_recall " + shortest_repr(sr) + " < " + shortest_repr(thresholds.min_structure_recall));
  if (ta < thresholds.min_type_accuracy)
    failures.push_back("type_accuracy " + shortest_repr(ta) + " < " + shortest_repr(thresholds.min_type_accuracy));
  if (cpr.is_number() && cpr.get<double>() > thresholds.max_corrections_per_robot)
    failures.push_back("corrections_per_robot " + shortest_repr(cpr.get<double>()) + " > " +
                       shortest_repr(thresholds.max_corrections_per_robot));
  return {failures.empty(), report, failures};
}

pipeline::PipelineOptions roundtrip_options() {
  pipeline::PipelineOptions o;
  // Insert adds these four formats to whatever the default options already hold; assigning a new
  // set would drop those.
  o.output.formats.insert({formats::kSdf, formats::kUsd, formats::kMjcf, formats::kDrake});
  o.output.write_zip = false;
  o.physics.validate_sim = false;
  o.record.log_dataset = false;
  o.record.collect_uploads = false;
  o.record.write_review = false;
  return o;
}

RoundTripOutcome check_roundtrip(const std::string& fixture, const pipeline::ConversionResult& result,
                                 const fs::path& work_dir) {
  // Filled by position, so the order of the values must follow the fields of ExportedFiles.
  const validate::ExportedFiles files{result.robot_name,     result.urdf_path,      result.output(formats::kSdf),
                                      result.output(formats::kUsd), result.output(formats::kDrake), result.loop_joints};
  const validate::RoundTripReport report = validate::verify_result(files, work_dir);
  // The record is kept for consistent and inconsistent results alike, while `failure` stays empty
  // unless the report is not ok.
  RoundTripOutcome outcome{report.to_dict(), std::nullopt};
  outcome.record["fixture"] = fixture;
  if (!report.ok()) {
    std::string notes;
    // The separator goes before every note but the first: for a fixture with stem "arm" and notes
    // "a" and "b" the failure reads "arm: round-trip inconsistent (a; b)".
    for (std::size_t i = 0; i < report.notes.size(); ++i) notes += (i ? "; " : "") + report.notes[i];
    outcome.failure = fs::path(fixture).stem().string() + ": round-trip inconsistent (" + notes + ")";
  }
  return outcome;
}

GateResult roundtrip_gate(const fs::path& out_dir, const fs::path& root) {
  const fs::path work = out_dir / "roundtrip";
  make_directories(work);
  const pipeline::PipelineOptions options = roundtrip_options();
  GateResult g;
  // Starts as an array so that a run without records writes an empty list, not null.
  g.report = Json::array();
  for (const char* fixture : kRoundTripFixtures) {
    const fs::path input = root / fixture;
    std::error_code ec;
    // A fixture that is not on disk is skipped without a failure of its own.
    if (!fs::is_regular_file(input, ec)) continue;
    // The stem names the fixture's work folder, so two fixtures with the same stem would share
    // one.
    const std::string name = fs::path(fixture).stem().string();
    // The try sits inside the loop so that one fixture's exception becomes a failure line and the
    // remaining fixtures still run.
    try {
      const pipeline::ConversionResult result = pipeline::convert(input, work / name, options);
      RoundTripOutcome outcome = check_roundtrip(fixture, result, work / name);
      g.report.push_back(std::move(outcome.record));
      if (outcome.failure) g.failures.push_back(*outcome.failure);
    } catch (const std::exception& e) {
      g.failures.push_back(name + ": conversion/verify raised " + pipeline::error_type_name(e) + ": " + e.what());
    }
  }
  // At least one fixture must leave a record; otherwise a root holding none of them would pass
  // with nothing checked.
  if (g.report.empty()) g.failures.push_back(kNoRoundTripFixtures);
  write_json_report(out_dir / "roundtrip.json", g.report);
  g.passed = g.failures.empty();
  return g;
}

GateResult regression_gate(const fs::path& out_dir, const fs::path& root, Console& console) {
  RegressionRun r;
  r.root = root;
  r.work_root = out_dir / "regression";
  const Json report = run_regression(r, console);
  write_json_report(out_dir / "regression.json", report);
  // Having no real files to check only prints this note; the verdict still comes from the report's
  // "ok".
  if (report.at("checked").empty())
    console.out << "  (no real files present; skipped " << report.at("skipped").size() << ")\n";
  std::vector<std::string> failures;
  for (const Json& f : report.at("failures")) failures.push_back(f.get<std::string>());
  return {report.at("ok").get<bool>(), report, failures};
}

int run_ci_gate(const CiGateRun& run, Console& console) {
  const fs::path out = run.out_dir;
  // A summary left by an earlier run must not stand for this one if it stops early.
  std::error_code ec;
  // The error_code overload keeps a first run, where there is no folder or summary yet, from
  // failing here.
  fs::remove(out / "ci_gate.json", ec);
  console.out << "== Accuracy gate ==\n" << std::flush;
  const GateResult accuracy = accuracy_gate(out, run.thresholds, run.validation_manifest, console);
  print_gate(accuracy, "  -> accuracy gate FAILED", console);
  console.out << "== Export round-trip gate ==\n" << std::flush;
  const GateResult roundtrip = roundtrip_gate(out, run.root);
  print_gate(roundtrip, "  -> round-trip gate FAILED", console);
  console.out << "== Real-file regression gate ==\n" << std::flush;
  const GateResult regression = regression_gate(out, run.root, console);
  print_gate(regression, "  -> regression gate FAILED", console);
  // The results are already stored, so the short-circuit of && skips no gate. An exception from a
  // gate is not caught in this function: it leaves before this point, and no new summary is
  // written.
  const bool passed = accuracy.passed && roundtrip.passed && regression.passed;
  Json summary = Json::object();
  summary["passed"] = passed;
  summary["accuracy_passed"] = accuracy.passed;
  summary["roundtrip_passed"] = roundtrip.passed;
  summary["regression_passed"] = regression.passed;
  summary["thresholds"] = run.thresholds.to_dict();
  summary["accuracy_failures"] = text_list(accuracy.failures);
  summary["roundtrip_failures"] = text_list(roundtrip.failures);
  summary["regression_failures"] = text_list(regression.failures);
  write_json_report(out / "ci_gate.json", summary);
  // The message adds its own slash, so a trailing one is cut first: "out/ci/" is shown as
  // "out/ci/" and not "out/ci//".
  std::string shown = out.lexically_normal().string();
  while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  console.out << "\nArtifacts in " << shown
              << "/ (scorecard.md/json, roundtrip.json, regression.json, ci_gate.json)\n\n"
              << (passed ? "[CI GATE PASSED]" : "[CI GATE FAILED]") << "\n";
  return passed ? 0 : 1;
}

int ci_gate_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser(kCiGateProgram, kCiGateDescription);
  ci_gate_options(parser);
  // run_benchmark_program does the parsing and turns an exception into status 1. From this entry,
  // 1 can therefore mean a failed gate or an error, and 2 a rejected command line or a NaN
  // threshold.
  return run_benchmark_program(parser, argv, console,
                               [](const Namespace& args, Console& c) { return run_checked(args, c); });
}

int ci_gate_main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return ci_gate_main(argv, console);
}

Command ci_gate_command() {
  return {"ci-gate", "Release gate: accuracy scorecard + export round-trip thresholds.", cmd_ci_gate,
          ci_gate_options};
}

}  // namespace kinemora::cli
