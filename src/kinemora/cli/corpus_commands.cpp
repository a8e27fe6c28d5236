/*
 * Three command-line programs share one shape: declare the options, parse, return early if the
 * parser gives an exit code, then call the corpus functions and print their counts. Two of them
 * summarise a local corpus and write training rows only on request. The third obtains a token,
 * fetches the remote corrections as text and only then merges them into the local log. Exceptions
 * from this work are caught inside each program and become an error line and a nonzero status.
 */
#include "kinemora/cli/corpus_commands.hpp"

#include <cstdlib>
#include <exception>

#include "kinemora/cli/correction_rows.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/corpus/flywheel.hpp"
#include "kinemora/corpus/pull_flywheel.hpp"
#include "kinemora/corpus/uploads.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/calibration.hpp"
#include "kinemora/text.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace {

// The token: the first line of --token-file, else the environment.
std::optional<std::string> read_token(const std::optional<std::string>& token_file) {
  // A given file wins outright: the environment is not consulted even when the file's first line
  // is empty. That case returns an empty string rather than no value, so the caller has to test
  // for both.
  if (token_file) {
    const std::string text = read_text_file(*token_file);
    // Stops at either line-ending character, so "abc\r\ndef" gives "abc". With no line break,
    // find_first_of returns npos and substr keeps the whole text.
    const std::string first = text.substr(0, text.find_first_of("\r\n"));
    return strip_ascii_whitespace(first);
  }
  const char* env = std::getenv(kFlywheelTokenEnv);
  // A variable set to nothing counts as unset. One holding only spaces passes this test but is
  // stripped to an empty string, which the caller refuses.
  if (env && *env) return strip_ascii_whitespace(env);
  return std::nullopt;
}

}  // namespace

int uploads_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-uploads", "");
  parser.value({"--corpus"}, corpus::kDefaultUploadCorpus.string(), "");
  parser.flag({"--build"}, "materialise high-confidence training rows");
  parser.value({"--out"}, corpus::kDefaultUploadExamples.string(), "");
  parser.value({"--min-confidence"}, corpus::kDefaultMinConfidence, "", ValueType::Real);
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  try {
    const auto s = corpus::summarize_uploads(args.text("corpus"));
    std::string types;
    // The separator goes before every entry but the first, so counts of 12 fixed and 3 revolute
    // print as 'fixed': 12, 'revolute': 3, and an empty histogram leaves the braces empty.
    for (const auto& [type, count] : s.type_histogram)
      types += (types.empty() ? "" : ", ") + single_quoted(type) + ": " + std::to_string(count);
    console.out << "[uploads] " << s.files << " file(s), " << s.rows << " joint row(s), " << s.high_confidence_rows
                << " high-confidence; types {" << types << "}\n";
    // The summary is already printed by now, so a failing build leaves that line on the output
    // stream, adds the error on the other and still returns 1.
    if (args.flag("build")) {
      const auto b = corpus::build_upload_examples(args.text("corpus"), args.text("out"), args.real("min_confidence"));
      console.out << "[examples] " << b.rows << " row(s) from " << b.files << " file(s) (" << b.skipped_low_conf
                  << " below conf) -> " << b.out << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
}

int flywheel_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-flywheel", "Summarise what reviewers corrected in the inferred joints.");
  parser.value({"--corrections"}, joints::configured_corrections_log().string(), "The correction log to read.");
  parser.flag({"--build"}, "materialise feature->label rows");
  parser.value({"--out"}, std::string("out/corpus/correction_examples.jsonl"), "");
  parser.value({"--sources-root"}, std::string("."), "Only source files below this folder are read again.");
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  try {
    console.out << "[corrections] " << corpus::summarize_corrections(fs::path(args.text("corrections"))).summary()
                << "\n";
    if (args.flag("build")) {
      // Takes the same log path as the summary above, plus the root folder that limits which
      // source files may be opened again.
      const auto b =
          build_correction_examples(args.text("corrections"), args.text("out"), args.text("sources_root"));
      console.out << "[examples] " << b.rows << " row(s) from " << b.robots << " robot(s) (" << b.skipped
                  << " skipped) -> " << b.out << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
}

int pull_flywheel_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-pull-flywheel",
                "Pull the hosted backend's correction corpus to this training host and merge it into the local "
                "correction log, so calibration and retraining run on it. Needs an administrator's token.");
  parser.value({"--url"}, {}, "Backend base URL (e.g. https://kinemora.example.org).", ValueType::Text, {}, "", "",
               true);
  parser.value({"--token-file"}, {}, "File whose first line is the admin JWT (an ADMIN_EMAILS user); default: $" +
                                         std::string(kFlywheelTokenEnv) + ".");
  // Declared so that the parser accepts the option and the check after parsing can refuse it with
  // a message naming the alternatives.
  parser.value({"--token"}, {}, "Refused: a token on the command line is visible to every user of the machine.");
  parser.value({"--out"}, joints::configured_corrections_log().string(), "The correction log to merge into.");
  parser.value({"--since"}, 0.0, "Only records at/after this epoch.", ValueType::Real);
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  // Comes before the token file or the environment is read and before any request. The message
  // does not repeat the value that was passed.
  if (args.opt_text("token")) {
    console.err << "kinemora-pull-flywheel: error: --token is not accepted (other users can read a command line); "
                   "put the token in a file and pass --token-file, or set "
                << kFlywheelTokenEnv << "\n";
    return 2;
  }
  std::optional<std::string> token;
  try {
    token = read_token(args.opt_text("token_file"));
  } catch (const std::exception& e) {
    console.err << "kinemora-pull-flywheel: error: cannot read the token file: " << e.what() << "\n";
    return 2;
  }
  // Joins the two ways of having no token: nothing supplied at all, and a file or variable that is
  // blank after stripping. Status 2 marks a problem with what the user supplied, while a failed
  // fetch or merge returns 1.
  if (!token || token->empty()) {
    console.err << "kinemora-pull-flywheel: error: no token: pass --token-file or set " << kFlywheelTokenEnv << "\n";
    return 2;
  }
  std::string text;
  try {
    // The whole reply is held in memory before the log is touched, so a failed fetch returns with
    // the log unchanged. Handlers are tried in order, so the two specific ones must stay ahead of
    // the general one to keep their own messages.
    text = corpus::fetch_corrections(args.text("url"), *token, args.real("since"));
  } catch (const corpus::PullRefused& e) {
    console.err << "[pull-flywheel] HTTP " << e.code() << ": " << e.reason() << " (is the token an admin JWT?)\n";
    return 1;
  } catch (const corpus::PullUnreachable& e) {
    console.err << "[pull-flywheel] connection failed: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    console.err << "[pull-flywheel] " << e.what() << "\n";
    return 1;
  }
  try {
    // Normalised once as text, without looking at the disk, so "logs/./corrections.jsonl" becomes
    // "logs/corrections.jsonl". The merge, the result line and both suggested commands then use
    // the same path.
    const fs::path log = fs::path(args.text("out")).lexically_normal();
    const auto merge = corpus::merge_pulled(text, log);
    console.out << "[pull-flywheel] " << merge.pulled << " correction record(s) -> " << merge.pulled_path.string()
                << " (written); " << merge.added << " new merged into " << log.string() << "\n";
    console.out << "  next: kinemora-calibrate --corrections " << log.string()
                << "  &&  tarvell-urdf retrain --datasets <corpus root> --if-stale --corrections " << log.string()
                << "\n";
    return 0;
  } catch (const std::exception& e) {
    console.err << "[pull-flywheel] " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kinemora::cli
