/*
 * Builds the robot index from the robots and joints tables and writes it to the output path. The
 * parser checks the command line first; the licence setting is then read from the raw arguments,
 * because the order of the two switches decides it. Build and write share one try block, so a
 * failure in either gives an error line and exit code 1.
 */
#include "kinemora/cli/index_command.hpp"

#include <exception>
#include <filesystem>
#include <string_view>

#include "kinemora/retrieval/nearest.hpp"
#include "kinemora/retrieval/robot_index.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

// Whether the licence filter stays on: the later of --permissive-only and
// --all-licenses (or an accepted prefix of either) decides. The parser has
// already refused ambiguous prefixes, and an option-like token is never taken
// as another option's value.
bool permissive_only_setting(const std::vector<std::string>& argv) {
  bool permissive_only = true;
  const auto names = [](std::string_view token, std::string_view option) {
    // The length test keeps a bare "--" or a two-character short option from counting as a prefix;
    // "--all" matches --all-licenses.
    return token.size() > 2 && option.starts_with(token);
  };
  // Each match overwrites the last, so "--all-licenses --perm" ends with true and the reverse
  // order with false; with neither switch the filter stays on.
  for (const std::string& token : argv) {
    // Tokens after a bare "--" are no longer options, so they must not change the setting.
    if (token == "--") break;
    if (names(token, "--permissive-only")) permissive_only = true;
    if (names(token, "--all-licenses")) permissive_only = false;
  }
  return permissive_only;
}

}  // namespace

int build_index_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-build-index", "Build the B1 nearest-robot index.");
  parser.value({"--robots"}, std::string("out/corpus_v2/robots.jsonl"), "The corpus robots table.");
  parser.value({"--joints"}, std::string("out/corpus_v2/joints.jsonl"), "The corpus joints table.");
  parser.value({"--out"}, retrieval::index_path().string(), "The index file to write.");
  parser.flag({"--permissive-only"}, "Keep only permissively licensed robots (the default).");
  parser.flag({"--all-licenses"}, "Keep the robots of every licence class.");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const fs::path robots = args.text("robots");
  const fs::path out = args.text("out");
  // Only the robots table is checked up front; the joints path goes to the builder as given.
  if (!fs::exists(robots)) {
    console.out << "[build_index] robots not found: " << robots.string() << " \u2014 run corpus.build_catalog first\n";
    return 1;
  }
  try {
    const Json index = retrieval::build_robot_index(robots, fs::path(args.text("joints")), permissive_only_setting(argv));
    retrieval::write_robot_index(index, out);
    // Printed after the write has returned, so this line never appears for an index that failed to
    // be written.
    console.out << "[build_index] " << index.at("n_robots").get<std::size_t>() << " robots -> " << out.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kinemora::cli
