/*
 * Runs one pass of login, export, merge and retraining, each stage feeding the next: credentials
 * give a token, the token gives the corpus text, and the merged log goes to the scheduler. A
 * failed login or export returns before merge_pulled is reached, so nothing is merged from a
 * broken run. The log path is normalised once and shared by the merge and the scheduler, so both
 * work on the same file.
 */
#include "kinemora/cli/auto_flywheel_command.hpp"

#include <cstdlib>
#include <exception>

#include "kinemora/corpus/flywheel_login.hpp"
#include "kinemora/corpus/pull_flywheel.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/dataset/logger.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;

int auto_flywheel_main(const std::vector<std::string>& argv, Console& console, const retrain::RetrainFn& retrain_fn) {
  Parser p("kinemora-auto-flywheel",
           "Hands-off production flywheel sync + retrain (one command, schedulable).\n\n"
           "Each run: log in for a fresh administrator token, pull the correction corpus into\n"
           "dataset/corrections.jsonl, and retrain only if enough new corrections accrued, promoting only\n"
           "on a non-regressing held-out score. With no data yet it says so and exits 0.\n\n"
           "Credentials: KINEMORA_BACKEND_URL + KINEMORA_ADMIN_EMAIL + KINEMORA_ADMIN_PASSWORD, else the\n"
           "file ~/.config/kinemora/flywheel_auth.json (mode 0600; keys backend_url, email, password).\n\n"
           "  kinemora-auto-flywheel\n"
           "  kinemora-auto-flywheel --datasets datasets");
  p.raw_description();
  // Defaults are stored unconverted, so their C++ type must match the later read: std::string for
  // text(), long long for integer().
  p.value({"--datasets"}, std::string("datasets"), "Corpus root for the retrain step.");
  p.value({"--out"}, std::string("dataset/corrections.jsonl"), "Where to write the pulled corpus.");
  p.value({"--min-new"}, 25LL, "New corrections needed to trigger a retrain.", ValueType::Integer);
  p.flag({"--no-retrain"}, "Only pull; skip the retrain decision.");
  auto parsed = p.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& a = std::get<Namespace>(parsed);

  corpus::BackendAuth auth;
  try {
    auth = corpus::load_auth();
  } catch (const corpus::AuthFileRefused& e) {
    console.err << "[auto-flywheel] " << e.what() << "\n";
    return 2;
  }
  // Only the email and password are checked here; backend_url goes to login as load_auth gave it.
  if (auth.email.empty() || auth.password.empty()) {
    console.err << "[auto-flywheel] no credentials. Set KINEMORA_ADMIN_EMAIL + KINEMORA_ADMIN_PASSWORD,\n"
                << "  or create " << corpus::auth_file_path().string()
                << " (mode 0600) with {\"email\":..,\"password\":..}.\n";
    return 2;
  }
  std::string token;
  try {
    // Handlers are tried in order, so PullRefused comes first to report its status code and
    // reason; other exceptions give only their message.
    token = corpus::login(auth.backend_url, auth.email, auth.password);
  } catch (const corpus::PullRefused& e) {
    console.err << "[auto-flywheel] login HTTP " << e.code() << ": " << e.reason() << "\n";
    return 1;
  } catch (const std::exception& e) {
    console.err << "[auto-flywheel] login failed: " << e.what() << "\n";
    return 1;
  }
  std::string text;
  try {
    text = corpus::fetch_corrections(auth.backend_url, token);
  } catch (const corpus::PullRefused& e) {
    console.err << "[auto-flywheel] export HTTP " << e.code() << ": " << e.reason() << "\n";
    return 1;
  } catch (const std::exception& e) {
    console.err << "[auto-flywheel] export failed: " << e.what() << "\n";
    return 1;
  }
  // Purely textual clean-up: "./dataset/../log.jsonl" becomes "log.jsonl" without looking at the
  // disk.
  const fs::path out = fs::path(a.text("out")).lexically_normal();
  const corpus::PullMerge merge = corpus::merge_pulled(text, out);
  console.out << "[auto-flywheel] pulled " << merge.pulled << " correction record(s) -> " << out.string() << " ("
              << merge.added << " new)\n";
  // Tests the records pulled, not those added: a pull of 12 with 0 new still reaches the
  // scheduler, which applies min_new itself.
  if (merge.pulled == 0) {
    console.out << "[auto-flywheel] no data yet (no users/corrections) \u2014 nothing to train. Done.\n";
    return 0;
  }
  // Checked after the merge, so the log is updated even when retraining is skipped.
  if (a.flag("no_retrain")) return 0;
  retrain::RunOptions o;
  o.datasets = a.text("datasets");
  o.corrections_path = out;
  o.min_new = a.integer("min_new");
  o.live_models = retrain::models_dir_in_use();
  // getenv returns non-null for a variable set to an empty text, so that too counts as set and
  // leaves fallback_models at its default.
  if (!std::getenv("KINEMORA_MODEL_DIR")) o.fallback_models = data_file("models");
  o.retrain_argv = retrain::standard_retrain_argv();
  o.retrain_fn = retrain_fn;
  const retrain::RetrainResult r = retrain::run(o, console);
  console.out << "[auto-flywheel] retrain: " << dataset::jsonl_text(r.to_json()) << "\n";
  return r.error.empty() ? 0 : 1;
}

}  // namespace kinemora::cli
