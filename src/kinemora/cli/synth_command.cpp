/*
 * Checks the seed, hands the three options to the dataset generator and prints the robot and joint
 * counts from the summary it returns.
 */
#include "kinemora/cli/synth_command.hpp"

#include <filesystem>

#include "kinemora/corpus/synthetic.hpp"

namespace kinemora::cli {

int synth_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-synth");
  parser.value({"--out"}, std::string("datasets/synthetic"), "", ValueType::Text);
  parser.value({"--n"}, 50LL, "", ValueType::Integer);
  parser.value({"--seed"}, 0LL, "", ValueType::Integer);
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const long long seed = args.integer("seed");
  // The parser's integer type lets a minus sign through, so the range is checked here, before the
  // generator can write anything, and reported in the form of a usage error.
  if (seed < 0) {
    // The generator's own seeding would fold a negative seed onto its
    // absolute value, so two seeds would name one series.
    console.err << parser.format_usage() << parser.prog()
                << ": error: argument --seed: must be a non-negative integer, got " << seed << "\n";
    return 2;
  }
  // The count goes on as typed; only the seed has a range check here.
  const corpus::SynthDatasetSummary summary =
      corpus::generate_dataset(std::filesystem::path(args.text("out")), args.integer("n"), seed);
  console.out << "[OK] wrote " << summary.n_robots << " synthetic robots (" << summary.n_joints << " joints) -> "
              << summary.out << "\n";
  return 0;
}

}  // namespace kinemora::cli
