/*
 * Runs two command-line programs that turn a joints file into a prior table, one lexical and one
 * for motion. Both follow the same path: declare the options, parse argv, check that the joints
 * file exists, build the table in memory, write it, then print counts read back from that table.
 * The output defaults to the file the prior readers load, so a plain run replaces the table in
 * use.
 */
#include "kinemora/cli/prior_commands.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>

#include "kinemora/corpus/joint_prior_table.hpp"
#include "kinemora/corpus/motion_prior_table.hpp"
#include "kinemora/corpus/prior_rows.hpp"
#include "kinemora/priors/motion_prior.hpp"
#include "kinemora/priors/semantic_prior.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

// The table file the readers load, absolute with links resolved.
std::string default_table(const fs::path& reader_path) { return fs::weakly_canonical(fs::absolute(reader_path)).string(); }

// Builds and writes a table; the failure message on the error stream.
int build_and_write(const std::function<Json()>& build, const std::string& out, Console& console, Json& table) {
  // Build and write share one try block in this order, so when build() throws, the writer is not
  // reached. The table goes back through the reference because the callers print its counts
  // afterwards.
  try {
    table = build();
    corpus::write_prior_table(out, table);
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Which of two opposite flags came last on the command line (parsed already,
// so every option-like token before "--" is an option; abbreviations count).
bool last_flag_is(const std::vector<std::string>& argv, const std::string& on, const std::string& off, bool fallback) {
  bool state = fallback;
  for (const std::string& token : argv) {
    if (token == "--") break;
    if (token.size() < 3 || token.rfind("--", 0) != 0) continue;
    // rfind(token, 0) == 0 asks whether the full flag starts with the token, so --perm counts as
    // --permissive-only. With --all-licenses --perm the state goes false, then true, and true is
    // returned.
    if (on.rfind(token, 0) == 0) state = true;
    else if (off.rfind(token, 0) == 0) state = false;
  }
  return state;
}

}  // namespace

int priors_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-priors", "Build the lexical joint prior table.");
  parser.value({"--joints"}, std::string("out/corpus/joints.jsonl"), "");
  parser.value({"--out"}, default_table(priors::priors_path()), "");
  parser.flag({"--permissive-only"}, "drop non-permissive rows (shipped-model license gate)");
  parser.value({"--shapes-from"}, ArgValue{}, "examples.jsonl for geometry shape buckets (default: next to --joints)");
  auto parsed = parser.parse(argv, console);
  // An int in the result is an exit code the parser has settled on; otherwise it holds the
  // Namespace, and args refers into parsed, which must stay alive.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string joints = args.text("joints");
  const std::string out = args.text("out");
  std::error_code ec;
  // With the error_code overload a path that cannot be examined reads as missing instead of
  // throwing.
  if (!fs::exists(joints, ec)) {
    console.out << "[priors] joints file not found: " << joints << "\n";
    console.out << "[priors] build the corpus first: kinemora-corpus --datasets ...\n";
    return 1;
  }
  corpus::JointPriorOptions options;
  options.permissive_only = args.flag("permissive_only");
  if (const auto shapes = args.opt_text("shapes_from")) options.shapes_from = fs::path(*shapes);
  Json table;
  if (build_and_write([&] { return corpus::build_joint_priors(joints, options); }, out, console, table) != 0) return 1;
  console.out << "[priors] " << table.at("n_joints").get<std::int64_t>() << " joints -> "
              << table.at("n_tokens").get<std::int64_t>() << " tokens -> " << out << "\n";
  return 0;
}

int train_priors_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-train-priors", "Build the A2 motion-prior table.");
  parser.value({"--joints"}, std::string("out/corpus_v2/joints.jsonl"), "");
  parser.value({"--out"}, default_table(priors::motion_priors_path()), "");
  parser.flag({"--permissive-only"}, "");
  parser.flag({"--all-licenses"}, "");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string joints = args.text("joints");
  const std::string out = args.text("out");
  // The two flags are parsed separately and do not carry their order, so argv is scanned again;
  // with neither given, the gate stays on.
  const bool gate = last_flag_is(argv, "--permissive-only", "--all-licenses", true);
  std::error_code ec;
  if (!fs::exists(joints, ec)) {
    console.out << "[train_priors] joints not found: " << joints << " \u2014 run kinemora-build-catalog first\n";
    return 1;
  }
  Json table;
  if (build_and_write([&] { return corpus::build_motion_priors(joints, gate); }, out, console, table) != 0) return 1;
  // size() counts the buckets of a level, while n_rows is a number the builder stored.
  console.out << "[train_priors] " << table.at("n_rows").get<std::int64_t>() << " joints -> "
              << table.at("class_token").size() << " class+token / " << table.at("token").size() << " token / "
              << table.at("class").size() << " class / " << table.at("kind").size() << " kind buckets -> " << out
              << "\n";
  return 0;
}

}  // namespace kinemora::cli
