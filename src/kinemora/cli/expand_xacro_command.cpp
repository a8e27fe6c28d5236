/*
 * Turns one command line into a single corpus::expand_harvest run and reports its counters.
 * Parsing gives either an exit code, which is returned at once, or the options that supply the
 * roots and the output folder. The harvest fills the stats that the report lines read, so an
 * exception from it leaves standard output without any counts. Errors counted inside the stats are
 * only reported: the exit code stays 0 even when stats.errors is above zero.
 */
#include "kinemora/cli/expand_xacro_command.hpp"

#include <exception>
#include <filesystem>

#include "kinemora/corpus/expand_xacro.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDescription =
    "Expand harvested xacro robot descriptions into flat URDF.\n"
    "\n"
    "Harvested ROS descriptions often ship as .urdf.xacro files: their macros must run before a\n"
    "URDF parser sees any joint. The package index behind $(find pkg) is built from every\n"
    "package.xml under the roots, so includes resolve across the harvested repositories; nothing\n"
    "outside the roots is read. Only top-level files are expanded: include-only fragments (macro,\n"
    "configuration, material, common, transmission and Gazebo files) are skipped by name. A result\n"
    "counts only if it yields <robot> with at least one joint; files holding macros only are\n"
    "counted apart. manifest.json records each repository's licence and the run's counts, so the\n"
    "catalog can then be rebuilt with the output folder added as one more root.\n"
    "\n"
    "Run:\n"
    "    kinemora-expand-xacro --roots datasets/awesome_robot_descriptions datasets/ros_description_repos \\\n"
    "        --out datasets/expanded_xacro";

}  // namespace

int expand_xacro_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-expand-xacro", kDescription);
  // The description carries its own line breaks and an indented example command, which re-wrapping
  // would run together.
  parser.raw_description();
  ArgSpec roots;
  roots.flags = {"--roots"};
  roots.kind = ArgKind::OneOrMore;
  roots.required = true;
  parser.add(roots);
  parser.value({"--out"}, std::string("datasets/expanded_xacro"), "");
  auto parsed = parser.parse(argv, console);
  // Help and rejected lines end here with the parser's code; the std::get below would throw if the
  // variant still held an int.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  std::vector<fs::path> root_paths;
  // value_or hands back a vector by value, which the loop keeps alive to its end.
  for (const std::string& r : args.list("roots").value_or(std::vector<std::string>{})) root_paths.emplace_back(r);
  const std::string out = args.text("out");
  // Declared before the try block because the report below it still reads the counters.
  corpus::HarvestStats stats;
  try {
    stats = corpus::expand_harvest(root_paths, fs::path(out));
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  console.out << "[expand-xacro] candidates=" << stats.candidates << " (fragments skipped=" << stats.fragments_skipped
              << ")\n";
  console.out << "[expand-xacro] EXPANDED OK = " << stats.expanded << "  macro_only=" << stats.macro_only
              << "  no_joints=" << stats.no_joints << "  errors=" << stats.errors << "\n";
  if (!stats.error_reasons.empty()) {
    console.out << "[expand-xacro] top error reasons: " << corpus::error_reasons_text(stats) << "\n";
  }
  console.out << "[expand-xacro] flat URDF -> " << out << "\n";
  return 0;
}

}  // namespace kinemora::cli
