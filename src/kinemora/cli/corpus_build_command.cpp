/*
 * Turns one command line into a dataset build and a three-line summary. Parsing yields either an
 * exit code, which is returned at once, or the arguments. The statistics from the build then feed
 * both the analysis report and the printed counts, so the build has to run first.
 */
#include "kinemora/cli/corpus_build_command.hpp"

#include <exception>
#include <filesystem>

#include "kinemora/corpus/corpus_build.hpp"
#include "kinemora/corpus/python_json.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

int corpus_build_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-corpus", "Build CAD->URDF training dataset from URDF datasets.");
  ArgSpec datasets;
  datasets.flags = {"--datasets"};
  datasets.required = true;
  datasets.help = "Root containing the dataset source folders.";
  parser.add(datasets);
  parser.value({"--out"}, std::string("out/corpus"), "Output directory (default out/corpus).");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string out = args.text("out");
  // Both are declared outside the try because the summary after it reads them. That summary is
  // printed only once the build and the report have both succeeded, so a failure in either gives
  // the error line and status 1 without an [OK] line.
  corpus::CorpusStats stats;
  Json report;
  try {
    stats = corpus::build_dataset(fs::path(args.text("datasets")), fs::path(out));
    report = corpus::analysis_report(stats);
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] Parsed " << stats.n_parsed << "/" << stats.n_files << " URDFs. Wrote dataset + report to "
              << out << "\n";
  console.out << "     joint types: " << corpus::python_display(report.at("joint_types")) << "\n";
  console.out << "     parse errors: " << corpus::python_display(report.at("parse_errors")) << "\n";
  return 0;
}

}  // namespace kinemora::cli
