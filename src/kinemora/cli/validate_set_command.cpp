/*
 * Runs a validation manifest in two modes and combines them in one report: edge-mode cases are
 * scored as a scorecard, and count-mode entries are converted and their link and joint counts
 * compared with the expected ones. The standalone program and the validate-set command both end in
 * validation_set_main, which parses the options and passes run as the callback. Only a failed
 * count expectation makes run return 1; the scorecard is informative.
 */
#include "kinemora/cli/validate_set_command.hpp"

#include <iostream>

#include "kinemora/benchmark/validation_set.hpp"
#include "kinemora/cli/benchmark_command.hpp"
#include "kinemora/cli/command.hpp"
#include "kinemora/cli/gate_files.hpp"
#include "kinemora/cli/scorecard_command.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

void validation_set_options(Parser& p) {
  p.value({"--manifest"}, ArgValue(std::string(benchmark::kDefaultValidationManifest)), "");
  p.value({"--json"}, std::monostate{}, "Write the combined report here.");
}

// Turns off the extras a count does not use, such as the zip, the review, the simulation check and
// collision output. The counts come from the returned result, not from written files.
pipeline::PipelineOptions count_options() {
  pipeline::PipelineOptions o;
  o.output.write_zip = false;
  o.record.write_review = false;
  o.record.log_dataset = false;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.collision.collision = false;
  return o;
}

// Numbers by value, booleans as 1 and 0; null only with null (an absent count).
bool same_count(const Json& expected, const Json& count) {
  // An absent count is not zero: null against 0 is a mismatch, null against null a match.
  if (expected.is_null() || count.is_null()) return expected.is_null() && count.is_null();
  // Gives true the value 1 and false 0, so an expected true matches a count of 1. Texts, arrays
  // and objects have no number and therefore never match.
  const auto number = [](const Json& v) -> std::optional<double> {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
  };
  const auto a = number(expected), b = number(count);
  if (!a || !b) return false;
  // Two integers are compared exactly, because doubles merge neighbours above 2^53:
  // 9007199254740993 would equal 9007199254740992. Mixed pairs use the double comparison, so 3
  // matches 3.0.
  if (expected.is_number_integer() && count.is_number_integer())
    return expected.get<long long>() == count.get<long long>();
  return *a == *b;
}

// Writes values in Python spelling for the mismatch lines: None, True and False, with texts
// unquoted.
std::string value_text(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return shortest_repr(v.get<double>());
  return v.dump();
}

// Renders the counts like a Python dictionary, for example {'num_links': 5, 'num_movable': 4}.
std::string counts_text(const Json& counts) {
  std::string out = "{";
  for (auto it = counts.begin(); it != counts.end(); ++it)
    out += (it == counts.begin() ? "'" : ", '") + it.key() + "': " + it.value().dump();
  return out + "}";
}

// Loads the cases and runs every conversion before printing anything, so the first line can give
// both totals.
int run(const Namespace& args, Console& console) {
  const fs::path manifest = args.text("manifest");
  const std::vector<benchmark::ScorecardCase> cases = benchmark::load_validation_cases(manifest);
  const std::vector<ExpectationResult> results = run_expectations(manifest);
  console.out << "Edge-mode cases: " << cases.size() << "  \u00b7  count-mode robots: " << results.size() << "\n";
  Json report = Json::object();
  // A section is added to the report only when its mode has entries; with neither, the report
  // stays an empty object.
  if (!cases.empty()) {
    const benchmark::Scorecard card = evaluate_cases(cases);
    report["scorecard"] = card.to_dict();
    console.out << card.to_markdown() << "\n";
  }
  bool failed = false;
  if (!results.empty()) {
    console.out << "Count expectations:\n";
    Json list = Json::array();
    for (const ExpectationResult& r : results) {
      console.out << "  [" << (r.passed ? "PASS" : "FAIL") << "] " << r.name << ": "
                  << (r.actual.empty() ? std::string("(no result)") : counts_text(r.actual));
      for (std::size_t i = 0; i < r.mismatches.size(); ++i) console.out << (i == 0 ? "  <- " : "; ") << r.mismatches[i];
      console.out << "\n";
      list.push_back(r.to_dict());
      // Accumulates instead of stopping, so all results are listed and the report is written
      // before the status is returned.
      failed = failed || !r.passed;
    }
    report["expectations"] = std::move(list);
  }
  if (const auto json = args.opt_text("json")) {
    write_json_report(*json, report);
    console.out << "Wrote " << *json << "\n";
  }
  return failed ? 1 : 0;
}

// Rebuilds an argument list and parses it again through the standalone entry, so both routes
// behave the same. Joining with an equals sign keeps each value attached to its option even if it
// begins with a dash. An empty json path is dropped.
int cmd_validate_set(Namespace& args, Console& console) {
  std::vector<std::string> argv = {"--manifest=" + args.text("manifest")};
  if (const auto json = args.opt_text("json"); json && !json->empty()) argv.push_back("--json=" + *json);
  return validation_set_main(argv, console);
}

}  // namespace

Json ExpectationResult::to_dict() const {
  Json lines = Json::array();
  for (const std::string& m : mismatches) lines.push_back(m);
  return Json{{"name", name},     {"input_type", input_type}, {"expected", expected},
              {"actual", actual}, {"passed", passed},         {"mismatches", std::move(lines)}};
}

// The tallies are independent tests on the joint kind. A continuous joint counts as revolute, so
// one revolute and one continuous joint give num_revolute 2.
Json actual_counts(const pipeline::ConversionResult& result) {
  long long movable = 0, revolute = 0, prismatic = 0;
  for (const JointPrediction& j : result.joints) {
    movable += is_single_axis(j.kind) ? 1 : 0;
    revolute += (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) ? 1 : 0;
    prismatic += j.kind == JointKind::PRISMATIC ? 1 : 0;
  }
  return Json{{"num_links", result.num_links},
              {"num_movable", movable},
              {"num_revolute", revolute},
              {"num_prismatic", prismatic}};
}

std::vector<std::string> count_mismatches(const Json& expected, const Json& actual) {
  std::vector<std::string> lines;
  // Walks the expected keys only, so an entry may check a single count and ignore the others.
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    const auto found = actual.find(it.key());
    // A key the converter does not count reads as null: expecting 1 for num_fixed gives
    // "num_fixed: expected 1, got None".
    const Json count = found == actual.end() ? Json(nullptr) : *found;
    if (!same_count(it.value(), count))
      lines.push_back(it.key() + ": expected " + value_text(it.value()) + ", got " + value_text(count));
  }
  return lines;
}

std::vector<ExpectationResult> run_expectations(const fs::path& manifest_path, const fs::path& out_dir) {
  const benchmark::ValidationManifest manifest = benchmark::read_validation_manifest(manifest_path);
  // Without a given output directory a work directory is made, shared by all entries, each
  // converting into a subfolder with its name.
  const fs::path work = out_dir.empty() ? make_kept_work_dir("kinemora_valset_") : out_dir;
  const pipeline::PipelineOptions options = count_options();
  std::vector<ExpectationResult> results;
  for (const Json& entry : manifest.entries) {
    if (!entry.contains("expect")) continue;
    const Json& expected = entry.at("expect");
    // Missing keys default to null and fail the same test as wrongly typed ones. A malformed entry
    // throws and ends the whole run, unlike a failed conversion.
    if (!expected.is_object() || !entry.value("input", Json()).is_string() || !entry.value("name", Json()).is_string())
      throw std::runtime_error("validation entry " + entry.value("name", Json("?")).dump() +
                               ": count mode needs a text \"name\", a text \"input\" and an object \"expect\"");
    const std::string name = entry.at("name").get<std::string>();
    const fs::path input = benchmark::resolve_validation_input(manifest.root, entry.at("input").get<std::string>());
    std::error_code ec;
    // An entry whose input file is not present yields no result at all, so it neither passes nor
    // fails and is not in the printed total.
    if (!fs::is_regular_file(input, ec)) continue;
    // The name becomes a folder of the work directory.
    require_safe_path_component(name, "validation entry name");
    // A type that is not text is kept as its JSON text instead of being rejected.
    const Json type = entry.value("input_type", Json(""));
    const std::string input_type = type.is_string() ? type.get<std::string>() : type.dump();
    try {
      const Json counts = actual_counts(pipeline::convert(input, work / name, options));
      std::vector<std::string> lines = count_mismatches(expected, counts);
      // Taken before the lines are moved into the result, since a moved-from vector no longer
      // tells whether there were mismatches.
      const bool passed = lines.empty();
      results.push_back({name, input_type, expected, counts, passed, std::move(lines)});
    } catch (const std::exception& e) {
      // One failed conversion is recorded as a failed result and the loop continues. The empty
      // object for the actual counts is what makes run print "(no result)".
      results.push_back({name, input_type, expected, Json::object(), false,
                         {"conversion failed: " + pipeline::error_type_name(e) + ": " + e.what()}});
    }
  }
  return results;
}

int validation_set_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser(kValidationSetProgram, kValidationSetDescription);
  validation_set_options(parser);
  return run_benchmark_program(parser, argv, console, run);
}

// Binds the standard streams for callers that have no console of their own.
int validation_set_main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return validation_set_main(argv, console);
}

Command validate_set_command() {
  return {"validate-set", "Run the curated validation set (edge-mode scorecard + count expectations).",
          cmd_validate_set, [](Parser& p) {
            p.value({"--manifest"}, ArgValue(std::string(benchmark::kDefaultValidationManifest)),
                    "Validation manifest path (default: validation/validation_set.json).");
            p.value({"--json"}, std::monostate{}, "Write the combined report JSON here.");
          }};
}

}  // namespace kinemora::cli
