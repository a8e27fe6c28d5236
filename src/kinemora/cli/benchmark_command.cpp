/*
 * Scores joint inference against the known joints of catalogued robots, with one line per robot
 * and an aggregate at the end. Control goes from benchmark_main, which registers the options,
 * through run_benchmark_program, which parses them and turns exceptions into exit code 1, to run,
 * which lists the catalogue or picks name and licence pairs. run_benchmark then loads, infers and
 * scores each pair, and each score feeds the aggregate, the console line and the JSON row. It
 * takes plain pairs, so it does not depend on parsed options.
 */
#include "kinemora/cli/benchmark_command.hpp"

#include <iostream>
#include <map>

#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/benchmark/robot_catalog.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/derive_stage.hpp"
#include "kinemora/pipeline/infer_parts.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// Left-aligned in `width` characters, never cut.
std::string pad_right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
// Right-aligns numbers so their last digits line up: "7" in width 2 gives " 7". A longer text is
// returned whole.
std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// ['a', 'b'] as a list of texts prints.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + single_quoted(items[i]);
  return out + "]";
}

// Rates are rounded to three decimals for the report, while the counts stay exact, so a reader can
// still see how many joints lie behind a rate.
Json robot_row(const std::string& name, const std::string& license, const benchmark::RobotScore& s) {
  Json row = Json::object();
  row["name"] = name;
  row["license"] = license;
  row["parts"] = s.num_parts;
  row["gt_joints"] = s.num_gt_joints;
  row["structure_recall"] = round_half_even(s.structure_recall(), 3);
  row["structure_precision"] = round_half_even(s.structure_precision(), 3);
  row["type_acc"] = round_half_even(s.type_accuracy(), 3);
  row["rotary_gt"] = s.rotary_gt;
  row["rotary_detected"] = s.rotary_detected;
  row["pris_gt"] = s.pris_gt;
  row["pris_detected"] = s.pris_detected;
  return row;
}

std::string robot_line(const std::string& name, const benchmark::RobotScore& s) {
  // Two decimals in five columns: 0.875 takes four characters and gets one leading space, so the
  // rates line up between robots.
  const auto rate = [](double x) { return pad_left(format_fixed(x, 2), 5); };
  return "  " + pad_right(name, 34) + " parts=" + pad_left(std::to_string(s.num_parts), 2) +
         " gt_joints=" + pad_left(std::to_string(s.num_gt_joints), 2) + " struct_r=" + rate(s.structure_recall()) +
         " struct_p=" + rate(s.structure_precision()) + " type=" + rate(s.type_accuracy()) +
         " rotary=" + std::to_string(s.rotary_detected) + "/" + std::to_string(s.rotary_gt) +
         " pris=" + std::to_string(s.pris_detected) + "/" + std::to_string(s.pris_gt);
}

int run(const Namespace& args, Console& console) {
  const std::optional<std::vector<std::string>> tags = args.list("tags");
  // Without --tags an empty list is passed. The optional itself is kept, because the listing below
  // names the tags only when they were given.
  const std::vector<benchmark::RobotRow> catalog = benchmark::list_permissive_robots(tags.value_or(std::vector<std::string>{}));

  if (args.flag("list")) {
    console.out << catalog.size() << " permissive robots";
    if (tags) console.out << " with tags " << list_text(*tags);
    console.out << ":\n";
    for (const auto& r : catalog)
      console.out << "  " << pad_right(r.name, 34) << " " << pad_right(r.license_spdx, 14) << " " << r.name
                  << "  " << list_text(r.tags) << "\n";
    return 0;
  }

  std::vector<std::pair<std::string, std::string>> names;
  // Explicit names take precedence over --all and --limit, which are read only in the other
  // branch.
  if (const auto robots = args.list("robots")) {
    std::map<std::string, std::string> license;
    for (const auto& r : catalog) license[r.name] = r.license_spdx;
    for (const std::string& n : *robots) {
      const auto it = license.find(n);
      // The lookup covers the tag-filtered catalogue. A name outside it is still run, with an
      // empty licence, and a name given twice is run twice.
      names.emplace_back(n, it == license.end() ? "" : it->second);
    }
  } else {
    long long take = static_cast<long long>(catalog.size());
    if (!args.flag("all")) {
      const long long limit = args.integer("limit");
      // A negative limit drops robots from the end, as a slice would. With 10 robots, 8 takes 8,
      // 20 takes 10, -3 takes 7 and -12 takes 0. The result stays within 0 and the catalogue size,
      // which keeps the indexing below in range.
      take = limit >= 0 ? std::min(limit, take) : std::max(0LL, take + limit);
    }
    for (long long i = 0; i < take; ++i) names.emplace_back(catalog[i].name, catalog[i].license_spdx);
  }
  console.out << "Running benchmark on " << names.size() << " robot(s)...\n";
  const std::optional<std::string> json = args.opt_text("json");
  return run_benchmark(names, json ? std::optional<fs::path>(*json) : std::nullopt, console);
}

}  // namespace

// A robot that cannot be loaded or inferred is reported on the error stream and skipped, so one
// bad model does not end the run. Skips do not change the result, which is 0 once the report is
// done; a failure while writing the JSON leaves as an exception.
int run_benchmark(const std::vector<std::pair<std::string, std::string>>& names,
                  const std::optional<fs::path>& json_out, Console& console) {
  benchmark::Aggregate aggregate;
  Json rows = Json::array();
  for (const auto& [name, license] : names) {
    benchmark::RobotSample sample;
    try {
      sample = benchmark::load_robot_sample(name, license);
    } catch (const std::exception& e) {
      console.err << "  SKIP " << name << ": " << e.what() << "\n";
      continue;
    }
    std::vector<JointPrediction> predictions;
    try {
      // Has its own try block so that the skip message tells an inference failure from a loading
      // failure.
      predictions = pipeline::infer_joints(sample.parts, {}, nullptr,
                                           {pipeline::EnvironmentSwitches::from_environment().use_ml},
                                           pipeline::default_services().derive.joint_models);
    } catch (const std::exception& e) {
      console.err << "  SKIP " << name << ": inference failed: " << e.what() << "\n";
      continue;
    }
    const benchmark::RobotScore score = benchmark::score_robot(
        name, license, static_cast<int>(sample.parts.size()), sample.gt_joints, predictions);
    // Reached only after both steps succeeded, so the aggregate and the per-robot rows cover the
    // same robots.
    aggregate.add(score);
    rows.push_back(robot_row(name, license, score));
    // Flushed per robot so that progress shows during a long run, even when the output is piped.
    console.out << robot_line(name, score) << "\n" << std::flush;
  }
  const benchmark::Report report = aggregate.report();
  console.out << "\n=== AGGREGATE ===\n";
  for (const auto& [key, value] : report)
    console.out << "  " << key << ": " << benchmark::report_value_text(value) << "\n";
  if (json_out) {
    Json doc = Json::object();
    doc["aggregate"] = benchmark::report_json(report);
    // rows is moved, not copied, so it must not be read after this.
    doc["per_robot"] = std::move(rows);
    if (json_out->has_parent_path()) make_directories(json_out->parent_path());
    write_text_atomic(*json_out, dump_json(doc, JsonStyle::Indent2, /*ensure_ascii=*/true));
    console.out << "\nWrote " << json_out->string() << "\n";
  }
  return 0;
}

// The callback runs inside the try block, so a std::exception from it becomes an error line and
// exit code 1. Help and usage errors return earlier with the parser's own status. The parameter
// named run hides the file's own run function here, so the caller decides what is executed.
int run_benchmark_program(const Parser& parser, const std::vector<std::string>& argv, Console& console,
                          const std::function<int(const Namespace&, Console&)>& run) {
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  try {
    return run(std::get<Namespace>(parsed), console);
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
}

int benchmark_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser(kBenchmarkProgram, kBenchmarkDescription);
  parser.flag({"--list"}, "List permissive robots and exit.");
  ArgSpec robots;
  robots.flags = {"--robots"};
  robots.kind = ArgKind::OneOrMore;
  robots.help = "Explicit robot_descriptions names to run.";
  parser.add(robots);
  ArgSpec tags;
  tags.flags = {"--tags"};
  tags.kind = ArgKind::OneOrMore;
  tags.help = "Filter robots by tag (e.g. arm quadruped).";
  parser.add(tags);
  // The LL suffix matters: the default is stored as given, and integer() throws when the stored
  // value has another type.
  parser.value({"--limit"}, 8LL, "Max robots to run (default 8).", ValueType::Integer);
  parser.flag({"--all"}, "Run all matching robots (ignore --limit).");
  // The none default stands for no report: run passes a path on only when opt_text yields a text.
  parser.value({"--json"}, std::monostate{}, "Write a JSON report here.");
  return run_benchmark_program(parser, argv, console, run);
}

int benchmark_main(const std::vector<std::string>& argv) {
  // Console holds references, not copies; the standard streams outlive the call, as any other
  // streams put here must.
  Console console{std::cout, std::cerr};
  return benchmark_main(argv, console);
}

}  // namespace kinemora::cli
