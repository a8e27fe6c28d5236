/*
 * Parses its own command line, builds a segmentation set from synthetic assemblies or from a URDF
 * corpus, and prints one line of counts that both builders return under the same summary keys.
 */
#include "kinemora/cli/segments_command.hpp"

#include <filesystem>
#include <optional>

#include "kinemora/trainsets/segment_graphs.hpp"

namespace kinemora::cli {

int segments_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-segments");
  parser.value({"--datasets"}, ArgValue{}, "URDF corpus root (real source).");
  parser.value({"--out"}, std::string("out/corpus"), "");
  parser.value({"--limit"}, ArgValue{}, "Cap number of robots (faster).", ValueType::Integer);
  parser.value({"--synthetic"}, 0LL, "Generate N realistic synthetic CAD-like assemblies instead.", ValueType::Integer);
  parser.value({"--seed"}, 0LL, "", ValueType::Integer);
  auto parsed = parser.parse(argv, console);
  // The parser yields either an exit code or the parsed values, so a code must be returned before
  // args is read.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::filesystem::path out(args.text("out"));
  Json summary;
  // Zero is the default and means no synthetic set; with N = 5 the corpus check below is never
  // reached.
  if (const long long n = args.integer("synthetic"); n != 0) {
    summary = trainsets::build_segments_synthetic(n, out, args.integer("seed"));
  } else {
    const std::optional<std::string> datasets = args.opt_text("datasets");
    if (!datasets || datasets->empty()) {
      console.err << parser.format_usage() << parser.prog() << ": error: pass --datasets <root> or --synthetic N\n";
      return 2;
    }
    // An absent --limit stays an empty optional, which keeps it apart from a typed --limit 0.
    std::optional<std::int64_t> limit;
    if (!args.is_none("limit")) limit = args.integer("limit");
    summary = trainsets::build_segments(*datasets, out, limit);
  }
  console.out << "[OK] " << summary["n_graphs"].get<std::int64_t>() << " segmentation graphs, "
              << summary["n_edges"].get<std::int64_t>() << " edges (" << summary["n_same_part"].get<std::int64_t>()
              << " same-part) (" << summary["robots_failed"].get<std::int64_t>() << " failed).\n";
  return 0;
}

}  // namespace kinemora::cli
