/*
 * Converts the files named in a manifest and compares each result's signature with a stored
 * baseline, or records new signatures in update mode. regression_main parses the options and hands
 * them to run, which calls run_regression and turns its JSON report into messages and an exit
 * status. run_regression reads the manifest and baseline before converting, then gathers failures,
 * skipped and checked names over the whole loop, so one bad file does not hide the results of the
 * rest.
 */
#include "kinemora/cli/regression.hpp"

#include <iostream>
#include <stdexcept>

#include "kinemora/cli/benchmark_command.hpp"
#include "kinemora/cli/conversion_signature.hpp"
#include "kinemora/cli/gate_files.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// Five links, four joints and three movable ones print as 5L/4J (3 movable).
std::string counts_line(const Json& sig) {
  const auto n = [&](const char* key) { return std::to_string(sig.at(key).get<long long>()); };
  return n("num_links") + "L/" + n("num_joints") + "J (" + n("num_movable") + " movable)";
}

int run(const Namespace& args, Console& console) {
  RegressionRun r;
  r.root = args.text("root");
  r.only = args.opt_text("only").value_or("");
  r.update = args.flag("update");
  const Json report = run_regression(r, console);
  const Json& skipped = report.at("skipped");
  if (!skipped.empty()) {
    console.out << "\nSkipped (file not present locally): ";
    for (std::size_t i = 0; i < skipped.size(); ++i) console.out << (i ? ", " : "") << skipped[i].get<std::string>();
    console.out << "\n";
  }
  if (r.update) return 0;
  const std::size_t checked = report.at("checked").size();
  if (checked == 0) {
    console.out << "\nNo manifest files present locally \u2014 nothing checked.\n";
    return 1;
  }
  if (!report.at("failures").empty()) {
    console.out << "\n=== REGRESSIONS ===\n";
    for (const Json& f : report.at("failures")) console.out << f.get<std::string>() << "\n";
    return 1;
  }
  console.out << "\nAll " << checked << " checked file(s) match the golden baseline.\n";
  return 0;
}

}  // namespace

std::vector<RegressionEntry> read_regression_manifest(const fs::path& manifest_path) {
  const Json doc = read_json_file(manifest_path);
  // Builds the exception without throwing it, so the throw stays visible at the check that needs
  // it.
  const auto bad = [&](const std::string& why) {
    return std::runtime_error("regression manifest " + manifest_path.string() + ": " + why);
  };
  if (!doc.is_object() || !doc.contains("entries") || !doc.at("entries").is_array())
    throw bad("needs an \"entries\" list");
  std::vector<RegressionEntry> entries;
  for (const Json& e : doc.at("entries")) {
    // value() yields null for a missing key, and null is not a string, so one test covers both
    // absent and wrongly typed fields. is_object() comes first because value() throws on anything
    // else.
    if (!e.is_object() || !e.value("name", Json()).is_string() || !e.value("path", Json()).is_string())
      throw bad("each entry needs a text \"name\" and a text \"path\"");
    RegressionEntry entry{e.at("name").get<std::string>(), e.at("path").get<std::string>()};
    // The name is a folder of the work root.
    require_safe_path_component(entry.name, "regression entry name");
    if (entry.path.empty() || fs::path(entry.path).is_absolute())
      throw bad("entry '" + entry.name + "': the path must be relative to the checkout root");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Sorting makes the text independent of insertion order: entries recorded as b then a give the
// same file as a then b.
std::string golden_text(const Json& baseline) {
  return dump_json(sorted_keys(baseline), JsonStyle::Indent2, /*ensure_ascii=*/true) + "\n";
}

Json run_regression(const RegressionRun& run, Console& console) {
  const fs::path root = run.root.empty() ? fs::path(".") : run.root;
  const std::vector<RegressionEntry> entries = read_regression_manifest(root / kRegressionManifestFile);
  const fs::path golden_path = root / kRegressionGoldenFile;
  // Without a baseline file this stays an empty object, so a comparing run reports each converted
  // entry as having no baseline, and an update run starts from nothing.
  Json baseline = Json::object();
  if (fs::exists(golden_path)) {
    baseline = parse_json(read_text_file(golden_path));
    if (!baseline.is_object()) throw std::runtime_error("golden baseline " + golden_path.string() + " is not an object");
  }
  const fs::path work = run.work_root.empty() ? make_kept_work_dir("kinemora_reg_") : run.work_root;
  // Starts as a copy, so entries that are filtered out, skipped or fail to convert keep their
  // earlier signatures when update mode writes the file.
  Json updated = baseline;
  std::vector<std::string> failures, skipped, checked;
  for (const RegressionEntry& entry : entries) {
    // Filtered entries are in none of the three lists; a name that matches nothing leaves checked
    // empty.
    if (!run.only.empty() && run.only != entry.name) continue;
    const fs::path file = root / entry.path;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      skipped.push_back(entry.name);
      continue;
    }
    Json sig;
    try {
      sig = convert_signature(file, work / entry.name);
    } catch (const std::exception& e) {
      // A throw becomes a failure of this entry and the loop goes on; the entry does not count as
      // checked.
      failures.push_back("[" + entry.name + "] conversion FAILED: " + pipeline::error_type_name(e) + ": " + e.what());
      continue;
    }
    // Recorded before the comparison, so checked means converted, not matched: a drifting entry is
    // in checked and in failures.
    checked.push_back(entry.name);
    if (run.update) {
      updated[entry.name] = sig;
      console.out << "[" << entry.name << "] golden updated: " << counts_line(sig) << "\n";
      continue;
    }
    if (!baseline.contains(entry.name)) {
      failures.push_back("[" + entry.name + "] no golden baseline (run --update to record it)");
      continue;
    }
    const std::vector<std::string> drift = signature_drift(baseline.at(entry.name), sig);
    if (!drift.empty()) {
      std::string text = "[" + entry.name + "] REGRESSION:";
      for (const std::string& line : drift) text += "\n" + line;
      failures.push_back(std::move(text));
      continue;
    }
    console.out << "[" << entry.name << "] OK: " << counts_line(sig) << "\n";
  }
  // Written once after the loop, from the merged copy, so the file on disk does not change while
  // entries are still being converted.
  if (run.update) {
    make_directories(golden_path.parent_path());
    write_text_atomic(golden_path, golden_text(updated));
    console.out << "\nWrote golden baseline -> " << fs::absolute(golden_path).lexically_normal().string() << "\n";
  } else if (checked.empty()) {
    failures.push_back(std::string(kNothingChecked) + ": none of the " + std::to_string(skipped.size()) +
                       " selected manifest file(s) is present");
  }
  Json report = Json::object();
  report["ok"] = failures.empty();
  report["failures"] = text_list(failures);
  report["skipped"] = text_list(skipped);
  report["checked"] = text_list(checked);
  return report;
}

int regression_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-regression", "Real-file conversion regression harness.");
  parser.value({"--root"}, ArgValue(std::string(".")), "Checkout root holding benchmark/ (default: .).");
  parser.flag({"--update"}, "Rewrite the golden baseline.");
  parser.value({"--only"}, std::monostate{}, "Restrict to one manifest entry.");
  return run_benchmark_program(parser, argv, console, run);
}

int regression_main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return regression_main(argv, console);
}

}  // namespace kinemora::cli
