/*
 * Scores joint inference against cases whose true joints are known and prints the result as
 * Markdown, with JSON and Markdown files on request. run gathers cases from the robot catalog and
 * the synthetic STEP set, evaluate_cases infers and scores them one by one, and write_report
 * stores the files. There are two ways in: scorecard_main parses an argument list, while the
 * subcommand gets parsed arguments, turns them back into such a list and calls scorecard_main. An
 * option therefore has to be known to scorecard_options and scorecard_arguments alike.
 */
#include "kinemora/cli/scorecard_command.hpp"

#include <filesystem>
#include <iostream>

#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/benchmark/robot_catalog.hpp"
#include "kinemora/benchmark/step_cases.hpp"
#include "kinemora/cli/benchmark_command.hpp"
#include "kinemora/cli/command.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/derive_stage.hpp"
#include "kinemora/pipeline/infer_parts.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/review/gate.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

// Serves both the standalone parser and the subcommand, so the two accept the same options.
void scorecard_options(Parser& p) {
  ArgSpec tags;
  tags.flags = {"--tags"};
  tags.kind = ArgKind::OneOrMore;
  tags.help = "Filter harvested robots by tag (e.g. arm).";
  p.add(tags);
  p.value({"--limit"}, 8LL, "Max harvested robots (default 8).", ValueType::Integer);
  p.flag({"--all"}, "Run all matching robots.");
  p.flag({"--no-step"}, "Skip synthetic STEP cases.");
  p.flag({"--no-harvest"}, "Skip harvested robots (STEP only).");
  p.value({"--json"}, std::monostate{}, "Write the scorecard JSON here.");
  p.value({"--md"}, std::monostate{}, "Write the scorecard markdown here.");
}

// A path text in normal form: repeated separators and "." parts dropped,
// no trailing separator; ".." is kept (it may cross a link).
std::string normal_path_text(const std::string& text) {
  // A leading separator is kept once, so "//a/./b/" gives "/a/b" while "a//b" gives "a/b". The
  // separator is added before a part, never after it, which is why none trails.
  std::string out = text.starts_with("/") ? "/" : "";
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() || out == "/" ? "" : "/") + part;
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

void write_report(const std::string& path, const std::string& text, Console& console) {
  const fs::path file(path);
  // A bare file name such as "card.json" has no parent, and there is no folder to make.
  if (file.has_parent_path()) make_directories(file.parent_path());
  write_text_atomic(file, text);
  console.out << "Wrote " << path << "\n";
}

}  // namespace

// Explains an empty case list from the arguments alone, one reason for each source.
std::string no_scorecard_cases_message(const Namespace& args) {
  std::string harvest;
  if (args.flag("no_harvest")) {
    harvest = "--no-harvest skips the benchmark catalog";
  } else {
    harvest = "the benchmark catalog gave no robot";
    const std::optional<std::vector<std::string>> tags = args.list("tags");
    if (tags && !tags->empty()) {
      harvest += " tagged";
      for (const std::string& t : *tags) harvest += " " + t;
    }
    // The limit is named only when it can be the cause: --all overrides it, and a positive limit
    // does not empty the list by itself. With --limit -3 the text says that the last 3 are left
    // out.
    const long long limit = args.integer("limit");
    if (!args.flag("all") && limit == 0) harvest += " (--limit 0 takes none; try --all)";
    if (!args.flag("all") && limit < 0)
      harvest += " (--limit " + std::to_string(limit) + " leaves out the last " + std::to_string(-limit) + "; try --all)";
  }
  const std::string step = args.flag("no_step") ? "--no-step skips the synthetic STEP cases"
                                                : "no synthetic STEP cases are installed (data/benchmark/step_cases)";
  return "No cases to score: " + harvest + "; " + step + ".";
}

namespace {

int run(const Namespace& args, Console& console) {
  std::vector<benchmark::ScorecardCase> cases;
  if (!args.flag("no_harvest"))
    cases = cases_from_robot_descriptions(args.list("tags"), args.integer("limit"), args.flag("all"), console);
  if (!args.flag("no_step"))
    for (auto& c : synthetic_step_cases(console)) cases.push_back(std::move(c));
  // Stops before scoring, so no report file is written for an empty run.
  if (cases.empty()) {
    console.err << no_scorecard_cases_message(args) << "\n";
    return 1;
  }
  // Flushed so that the line is visible while the scoring below is still running.
  console.out << "Scoring " << cases.size() << " case(s)...\n" << std::flush;
  const benchmark::Scorecard card = evaluate_cases(cases);
  const std::string markdown = card.to_markdown();
  console.out << markdown << "\n";
  if (const auto json = args.opt_text("json"))
    write_report(normal_path_text(*json), dump_json(card.to_dict(), JsonStyle::Indent2, /*ensure_ascii=*/true), console);
  if (const auto md = args.opt_text("md")) write_report(normal_path_text(*md), markdown, console);
  return 0;
}

// A value that begins with "-" goes joined to its option, so that it reaches
// the program as a value.
void push_value(std::vector<std::string>& argv, const std::string& option, const std::string& value) {
  if (value.starts_with("-")) {
    argv.push_back(option + "=" + value);
  } else {
    argv.push_back(option);
    argv.push_back(value);
  }
}

// Goes back through the argument list rather than calling run directly, so the subcommand takes
// the same path as the standalone program.
int cmd_scorecard(Namespace& args, Console& console) { return scorecard_main(scorecard_arguments(args), console); }

}  // namespace

// Inference works on the copy, so the case handed to card.add still holds its parts as loaded. The
// known joints go to score_robot and are not an argument of infer_joints. The correction count is
// the number of review decisions the gate raises for the predictions.
benchmark::Scorecard evaluate_cases(const std::vector<benchmark::ScorecardCase>& cases) {
  benchmark::Scorecard card;
  for (const benchmark::ScorecardCase& c : cases) {
    std::vector<AssemblyPart> parts = c.parts;  // inference sets each part's parent in place
    const std::vector<JointPrediction> predictions =
        pipeline::infer_joints(parts, {}, nullptr, {pipeline::EnvironmentSwitches::from_environment().use_ml},
                               pipeline::default_services().derive.joint_models);
    const benchmark::RobotScore score =
        benchmark::score_robot(c.name, c.license_spdx, static_cast<int>(c.parts.size()), c.gt_joints, predictions);
    const auto corrections = static_cast<long long>(review::gate_joints(predictions).review_decisions().size());
    card.add(c, score, corrections);
  }
  return card;
}

std::vector<benchmark::ScorecardCase> cases_from_robot_descriptions(const std::optional<std::vector<std::string>>& tags,
                                                                   long long limit, bool run_all, Console& console) {
  const std::vector<benchmark::RobotRow> catalog =
      benchmark::list_permissive_robots(tags.value_or(std::vector<std::string>{}));
  // The limit acts like the end of a Python slice. With 10 robots, 8 takes 8, 20 takes 10, 0 takes
  // none, -3 takes the first 7 and -12 takes none. The result stays between 0 and the catalog
  // size, which the index below relies on.
  auto take = static_cast<long long>(catalog.size());
  if (!run_all) take = limit >= 0 ? std::min(limit, take) : std::max(0LL, take + limit);
  std::vector<benchmark::ScorecardCase> cases;
  for (long long i = 0; i < take; ++i) {
    const benchmark::RobotRow& row = catalog[static_cast<std::size_t>(i)];
    benchmark::RobotSample sample;
    try {
      sample = benchmark::load_robot_sample(row.name, row.license_spdx);
    } catch (const std::exception& e) {
      // A robot that fails to load still uses up its place: with --limit 8 and two failures, 6
      // cases remain. No later robot is drawn in.
      console.err << "  SKIP " << row.name << ": " << e.what() << "\n";
      continue;
    }
    cases.push_back({row.name, "mesh", row.license_spdx, std::move(sample.parts), std::move(sample.gt_joints)});
  }
  return cases;
}

// An exception costs the whole STEP set but not the run, which goes on with the harvested cases.
std::vector<benchmark::ScorecardCase> synthetic_step_cases(Console& console) {
  try {
    return benchmark::load_step_cases();
  } catch (const std::exception& e) {
    console.err << "  (synthetic STEP cases unavailable: " << e.what() << ")\n";
    return {};
  }
}

int scorecard_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser(kScorecardProgram, kScorecardDescription);
  scorecard_options(parser);
  return run_benchmark_program(parser, argv, console, run);
}

int scorecard_main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return scorecard_main(argv, console);
}

// The inverse of the parser: it writes arguments that parse back to the same choices. --limit is
// always sent, even at its default, and its place after --tags ends the open-ended tag list.
std::vector<std::string> scorecard_arguments(const Namespace& args) {
  std::vector<std::string> argv;
  if (const auto tags = args.list("tags"); tags && !tags->empty()) {
    argv.emplace_back("--tags");
    argv.insert(argv.end(), tags->begin(), tags->end());
  }
  push_value(argv, "--limit", std::to_string(args.integer("limit")));
  static constexpr std::pair<const char*, const char*> kSwitches[] = {
      {"all", "--all"}, {"no_step", "--no-step"}, {"no_harvest", "--no-harvest"}};
  for (const auto& [dest, option] : kSwitches)
    if (args.flag(dest)) argv.emplace_back(option);
  // Empty paths are dropped, so they count as not given. run normalises the path again, which
  // changes nothing: "a//b" is "a/b" after the first pass and stays so.
  for (const char* key : {"json", "md"})
    if (const auto path = args.opt_text(key); path && !path->empty())
      push_value(argv, std::string("--") + key, normal_path_text(*path));
  return argv;
}

Command scorecard_command() { return {"scorecard", kScorecardDescription, cmd_scorecard, scorecard_options}; }

}  // namespace kinemora::cli
