// The retraining scheduler: when to retrain, the staging run and promotion
// (cli/retrain.hpp).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "kinemora/cli/retrain.hpp"
#include "kinemora/corpus/pull_flywheel.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::cli::retrain {
namespace fs = std::filesystem;
namespace {

// Wall-clock time rather than a steady clock, because last_run is stored in the state file and
// compared again by a later process.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// An absent score is written as JSON null, which from_json reads back as absent rather than as 0.
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// A score read from a metrics file: a number (or a boolean, or a numeric
// text), never null.
std::optional<double> score_value(const Json& v) {
  if (v.is_number() || v.is_boolean()) return v.get<double>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string s = v.get<std::string>();
      const double d = std::stod(s, &used);
      // stod stops at the first character it can't use, so the length check refuses text with a
      // tail: "0.91" gives 0.91, "0.91 acc" gives no score.
      if (used == s.size()) return d;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// key_path is followed from the top of the document, one nested object per key: {"type",
// "accuracy"} reads doc["type"]["accuracy"].
struct ScoreSource {
  const char* file;
  std::vector<const char*> key_path;
};

const std::vector<ScoreSource>& score_sources() {
  static const std::vector<ScoreSource> sources{{"gnn_metrics.json", {"type_accuracy"}},
                                                {"metrics.json", {"type", "accuracy"}},
                                                {"pointnet_metrics.json", {"type_accuracy"}},
                                                {"segment_metrics.json", {"merge_ari"}}};
  return sources;
}

// The live folder with every file it held and `names` of `staged` over them,
// made beside it; then swapped in by one rename.
void swap_in(const fs::path& fresh, const fs::path& live) {
  // On a first promotion there is nothing to exchange, so a plain rename puts the folder in place.
  if (!fs::exists(fs::symlink_status(live))) {
    fs::rename(fresh, live);
    return;
  }
  // The exchange swaps both names in one step, so a reader opening the live path finds either the
  // whole old set or the whole new one. It needs both paths to exist on one filesystem, which is
  // why promote builds the new folder beside the live one.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) != 0)
    throw fs::filesystem_error("cannot swap in the promoted models", fresh, live,
                               std::error_code(errno, std::generic_category()));
  fs::remove_all(fresh);  // now the old set
}

}  // namespace

// Acts as an allow-list: other files that training leaves in the staged folder are neither
// promoted nor shipped.
const std::vector<std::string>& promoted_files() {
  static const std::vector<std::string> names{"joint_type.xgb.json", "joint_axis.xgb.json",   "joint_pointnet.pt",
                                              "joint_gnn.pt",        "segment_gnn.pt",        "metrics.json",
                                              "gnn_metrics.json",    "pointnet_metrics.json", "segment_metrics.json",
                                              "joint_priors.json",   "motion_priors.json"};
  return names;
}

bool is_prior_table(const std::string& name) { return name == "joint_priors.json" || name == "motion_priors.json"; }

Json RetrainState::to_json() const {
  Json j = Json::object();
  j["last_run"] = last_run;
  j["corrections_consumed"] = corrections_consumed;
  j["score"] = optional_number(score);
  Json per = Json::object();
  for (const auto& [k, v] : scores) per[k] = v;
  j["scores"] = per;
  Json h = Json::array();
  // Trimming happens on writing, not in memory. The size is compared first because the unsigned
  // subtraction would wrap for a short history; with a limit of 3 and 5 entries, from is 2 and the
  // newest three are kept.
  const std::size_t from = history.size() > kHistoryKept ? history.size() - kHistoryKept : 0;
  for (std::size_t i = from; i < history.size(); ++i) h.push_back(history[i]);
  j["history"] = h;
  return j;
}

// A missing key keeps the member's default, and a wrongly typed last_run, corrections_consumed,
// score or history throws. The per-source scores are more lenient: entries that are not numbers
// are dropped.
RetrainState RetrainState::from_json(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("the state is not an object");
  RetrainState s;
  if (j.contains("last_run")) {
    if (!j["last_run"].is_number()) throw std::invalid_argument("last_run is not a number");
    s.last_run = j["last_run"].get<double>();
  }
  if (j.contains("corrections_consumed")) {
    if (!j["corrections_consumed"].is_number()) throw std::invalid_argument("corrections_consumed is not a number");
    s.corrections_consumed = static_cast<std::int64_t>(std::trunc(j["corrections_consumed"].get<double>()));
  }
  if (j.contains("score") && !j["score"].is_null()) {
    if (!j["score"].is_number()) throw std::invalid_argument("score is not a number");
    s.score = j["score"].get<double>();
  }
  if (j.contains("scores") && j["scores"].is_object())
    for (const auto& [k, v] : j["scores"].items())
      if (v.is_number()) s.scores[k] = v.get<double>();
  if (j.contains("history")) {
    if (!j["history"].is_array()) throw std::invalid_argument("history is not a list");
    for (const auto& e : j["history"]) s.history.push_back(e);
  }
  return s;
}

// One malformed field discards the whole stored state, since from_json's exception ends here in a
// default one. The caller can't tell this from a first run.
RetrainState load_state(const fs::path& path) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    return RetrainState::from_json(read_json_file(path));
  } catch (const std::exception&) {
    return {};
  }
}

fs::path save_state(const RetrainState& state, const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  write_text_atomic(path, dump_json(state.to_json(), JsonStyle::Indent2, /*ensure_ascii=*/true));
  return path;
}

std::int64_t count_corrections(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  try {
    return static_cast<std::int64_t>(corpus::count_lines(read_text_file(path)));
  } catch (const std::exception&) {
    return 0;
  }
}

Decision should_retrain(const RetrainState& state, std::int64_t corrections, long long min_new, double max_age_days,
                        std::optional<double> now) {
  // A caller may pass its own time to make the decision repeatable; run leaves it out and gets the
  // clock.
  const double t = now ? *now : now_seconds();
  const std::int64_t fresh = corrections - state.corrections_consumed;
  // Checked first and regardless of age. With 40 consumed, 65 corrections and min_new 25, fresh is
  // 25 and the run is due; a min_new of 0 is met even when nothing is new.
  if (fresh >= min_new) return {true, std::to_string(fresh) + " new corrections (>= " + std::to_string(min_new) + ")"};
  // A last_run of 0 stands for "never", so the age is infinite; otherwise 1,296,000 seconds become
  // 15 days.
  const double age = state.last_run != 0.0 ? (t - state.last_run) / 86400.0 : std::numeric_limits<double>::infinity();
  // Only the message is rounded. An age of 13.6 days reads as "14d" but does not meet a limit of
  // 14 in the comparison below.
  const std::string age_text = std::isinf(age) ? "inf" : format_fixed(std::nearbyint(age), 0);
  if (state.last_run == 0.0 && corrections > 0)
    return {true, "never trained; " + std::to_string(corrections) + " corrections available"};
  // Age alone is not enough: without at least one new correction, old models stay as they are.
  if (age >= max_age_days && fresh > 0)
    return {true, age_text + "d since last run with " + std::to_string(fresh) + " new correction(s)"};
  return {false, "only " + std::to_string(fresh) + " new correction(s); " + age_text + "d old \u2014 not due"};
}

// A source whose file is missing, unparsable or lacks the key simply has no entry, so callers must
// treat absence as "unknown", not as zero.
std::map<std::string, double> model_scores(const fs::path& models_dir) {
  std::map<std::string, double> scores;
  for (const ScoreSource& src : score_sources()) {
    const fs::path file = models_dir / src.file;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    try {
      const Json doc = read_json_file(file);
      const Json* v = &doc;
      for (const char* k : src.key_path) {
        // The test must precede the lookup below, because operator[] on a const Json may not be
        // used with a key that is absent.
        if (!v->is_object() || !v->contains(k)) {
          v = nullptr;
          break;
        }
        v = &(*v)[k];
      }
      if (!v) continue;
      // Non-finite values are dropped because a NaN makes every "<" false, which would hide a fall
      // from the comparison in run.
      if (const auto s = score_value(*v); s && std::isfinite(*s)) scores[src.file] = *s;
    } catch (const std::exception&) {
    }
  }
  return scores;
}

// For reporting only: old and new headline may come from different files, so run decides on
// promotion source by source instead.
std::optional<double> headline_score(const std::map<std::string, double>& scores) {
  for (const char* f : {"gnn_metrics.json", "metrics.json"})
    if (const auto it = scores.find(f); it != scores.end()) return it->second;
  return std::nullopt;
}

// Returns how many staged files went live; 0 means nothing was staged and the live folder was not
// touched.
int promote(const fs::path& staged, const fs::path& live_in, const std::vector<std::string>& names) {
  std::vector<std::string> present;
  std::error_code ec;
  for (const auto& n : names)
    if (fs::is_regular_file(fs::symlink_status(staged / n, ec))) present.push_back(n);
  if (present.empty()) return 0;
  // Through a link to the models folder, the folder it names is replaced.
  const fs::path live = fs::exists(live_in, ec) ? fs::canonical(live_in) : fs::absolute(live_in);
  fs::create_directories(live.parent_path());
  // The process id keeps two concurrent promotions from building in the same folder.
  const fs::path fresh =
      live.parent_path() / ("." + live.filename().string() + ".promote-" + std::to_string(::getpid()));
  fs::remove_all(fresh);
  fs::create_directory(fresh);
  try {
    // The live files are copied first so that those this run did not produce survive the swap; the
    // staged ones then overwrite their older versions. Links are copied as links, not as the files
    // they point to.
    if (fs::is_directory(live, ec))
      fs::copy(live, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& n : present) fs::copy_file(staged / n, fresh / n, fs::copy_options::overwrite_existing);
    swap_in(fresh, live);
  } catch (...) {
    // The error_code overload keeps a failed cleanup from replacing the exception being rethrown.
    fs::remove_all(fresh, ec);
    throw;
  }
  return static_cast<int>(present.size());
}

Json RetrainResult::to_json() const {
  Json j = Json::object();
  j["ran"] = ran;
  j["reason"] = reason;
  j["promoted"] = promoted;
  j["old_score"] = optional_number(old_score);
  j["new_score"] = optional_number(new_score);
  j["n_models"] = n_models;
  j["error"] = error;
  return j;
}

// "out/corpus" and "out/corpus/" both give "out/corpus_staging". Without dropping the trailing
// slash the second would give "out/corpus/_staging", inside the output folder that run must not
// wipe.
fs::path staging_dir_for(const fs::path& out) {
  fs::path o = out;
  if (!o.has_filename()) o = o.parent_path();  // "out/corpus/"
  return o.parent_path() / (o.filename().string() + "_staging");
}

std::vector<std::string> standard_retrain_argv() { return {"--with-segments", "--segment-synthetic", "24"}; }

fs::path models_dir_in_use() {
  // A variable set to an empty string counts as unset here.
  if (const char* v = std::getenv("KINEMORA_MODEL_DIR"); v && *v) return v;
  return kDefaultOut / "models";
}

// A run that is not due, or whose training fails, returns before save_state, so the next call
// decides from the same stored state.
RetrainResult run(const RunOptions& o, Console& console) {
  RetrainResult result;
  RetrainState state = load_state(o.state_path);
  const std::int64_t n_corr = count_corrections(o.corrections_path);
  const Decision d = should_retrain(state, n_corr, o.min_new, o.max_age_days);
  result.reason = d.reason;
  // A forced run keeps the reason should_retrain gave, even one that says it was not due.
  if (!d.fire && !o.force) return result;
  result.ran = true;

  const fs::path live = o.live_models.empty() ? o.out / "models" : o.live_models;
  auto old_scores = model_scores(live);
  // emplace never overwrites, so a live score wins over the fallback: live 0.90 with fallback 0.95
  // for the same file stays 0.90, and only missing sources are filled in.
  if (!o.fallback_models.empty())
    for (const auto& [source, score] : model_scores(o.fallback_models)) old_scores.emplace(source, score);
  result.old_score = headline_score(old_scores);

  // Only this run's files may be promoted: the staging folder starts empty.
  const fs::path staging = staging_dir_for(o.out);
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::vector<std::string> argv{"--datasets", o.datasets, "--out", staging.string(), "--with-corrections"};
  argv.insert(argv.end(), o.retrain_argv.begin(), o.retrain_argv.end());
  const RetrainFn chain =
      o.retrain_fn ? o.retrain_fn
                   : RetrainFn([](const std::vector<std::string>& a, Console& c) { return retrain_main(a, c); });
  try {
    const int rc = chain(argv, console);
    if (rc != 0) {
      result.error = "retrain rc=" + std::to_string(rc);
      return result;
    }
  } catch (const std::exception& e) {
    result.error = e.what();
    // Callers recognise a failure by a non-empty error, so an exception without text must still
    // leave one.
    if (result.error.empty()) result.error = "retrain failed";
    return result;
  }

  const fs::path staged = staging / "models";
  const auto new_scores = model_scores(staged);
  result.new_score = headline_score(new_scores);
  // Only sources scored both before and now are compared. With a tolerance of 0.01, a fall from
  // 0.90 to 0.895 passes and one to 0.88 is listed.
  for (const auto& [source, fresh] : new_scores) {
    const auto it = old_scores.find(source);
    if (it != old_scores.end() && fresh < it->second - kScoreTolerance) result.regressed.push_back(source);
  }
  // One fallen source holds back the whole set, so live models and their metrics files never mix
  // two runs' results through a partial promotion.
  if (result.regressed.empty()) result.n_models = promote(staged, live, promoted_files());
  result.promoted = result.n_models > 0;

  if (result.promoted && o.ship) {
    for (const auto& n : promoted_files()) {
      std::error_code ec;
      if (!fs::is_regular_file(staged / n, ec)) continue;
      // The two prior tables belong to the joints data folder, the rest to models.
      const fs::path target = data_file(is_prior_table(n) ? "joints" : "models") / n;
      fs::create_directories(target.parent_path());
      write_text_atomic(target, read_text_file(staged / n));
    }
  }

  // The time moves on even when nothing was promoted, but the consumed count does not: 30 new
  // corrections behind a rejected set are still 30 new ones at the next check.
  state.last_run = now_seconds();
  if (result.promoted) {
    state.corrections_consumed = n_corr;
    if (result.new_score) state.score = result.new_score;
    // Merged, not replaced: a source this run did not score keeps its earlier value.
    for (const auto& [k, v] : new_scores) state.scores[k] = v;
  }
  Json entry = Json::object();
  entry["ts"] = state.last_run;
  entry["reason"] = result.reason;
  entry["promoted"] = result.promoted;
  entry["old_score"] = optional_number(result.old_score);
  entry["new_score"] = optional_number(result.new_score);
  // The total in the corrections file at the start of the run, not the number of new ones.
  entry["corrections"] = n_corr;
  Json per = Json::object();
  for (const auto& [k, v] : new_scores) per[k] = v;
  entry["scores"] = per;
  Json fell = Json::array();
  for (const auto& r : result.regressed) fell.push_back(r);
  entry["regressed"] = fell;
  state.history.push_back(entry);
  save_state(state, o.state_path);
  return result;
}

}  // namespace kinemora::cli::retrain
