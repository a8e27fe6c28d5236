#pragma once
// Retraining: the chain that rebuilds the training corpus and every learned
// model in one process, and the scheduler that decides when to run it, runs
// it into a staging folder and promotes what it made.
//
// The chain (kinemora-retrain) is a table of steps. Each step is one offline
// program's entry (the same `int main(argv, console)` the program runs), the
// argument list a user would type for it, the files under the output folder
// it reads and the files it must leave there; only data files pass between
// steps. Steps run in table order; the chain stops at the first step that
// fails (a non-zero exit, an error thrown, an input missing before it runs or
// a declared output missing after it) and returns 1, so a half-built corpus
// is never taken for a finished one. The standard table, for OUT = --out:
//   expand xacro -> dataset catalog (unless --catalog names one) -> v2
//   catalog corpus -> corpus tables -> examples -> point clouds -> graphs ->
//   [segments] -> motion priors and lexical priors (licence-gated, written
//   to OUT/models/) -> [correction rows] -> [upload rows] -> [merge] ->
//   tier-1 -> point-cloud network -> graph network -> [segmentation network]
// (--skip-build leaves out the builders; the prior tables are then made only
// from a catalog named with --catalog.)
// The prior tables go into OUT/models beside the model files, never over the
// tables the running system reads: they are promoted with the models.
// Correction rows re-ingest only regular files below --sources-root.
//
// The scheduler (run): decides from the state file and the correction count
// (should_retrain), empties the staging folder "<out>_staging", runs the chain
// into it, reads the held-out scores of each model source from the staged and
// the live models, and promotes the staged files unless a source that both
// sides score fell by more than 1e-6. Promotion is one step: a copy of the
// live folder with this run's files over it is swapped in by one rename, so
// a reader sees the old set or the new set, never a mix. Only files this run
// staged (the staging folder starts empty) and only the known model and prior
// table names are promoted. A failed chain promotes nothing and leaves the
// state file as it was; it is reported in the result, never thrown.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/json.hpp"

namespace kinemora::cli::retrain {

// ---- the chain ----

using StepEntry = std::function<int(const std::vector<std::string>& argv, Console& console)>;

struct ChainStep {
  std::string name;  // the label printed as "=== <name> ==="
  StepEntry entry;
  std::vector<std::string> argv;
  std::vector<std::string> inputs;   // files relative to the output folder
  std::vector<std::string> outputs;  // files relative to the output folder
};

// The parsed options of kinemora-retrain.
struct ChainSettings {
  std::string datasets;
  std::string out = "out/corpus";
  long long epochs = 250;  // the graph network's
  std::optional<long long> pointnet_epochs;
  std::optional<long long> segment_epochs;
  std::string device = "cpu";
  bool with_corrections = false;
  std::string corrections = "dataset/corrections.jsonl";
  std::string sources_root = ".";
  bool with_uploads = false;
  std::string uploads = "dataset/upload_corpus.jsonl";
  double uploads_min_conf = 0.85;
  std::string catalog;      // empty: built from --datasets
  bool skip_build = false;  // reuse the sets and tables already in OUT
  bool skip_tier1 = false, skip_tier2 = false, skip_tier3 = false;
  bool with_segments = false;
  std::optional<long long> segment_limit;
  std::optional<long long> segment_synthetic;  // --synthetic N of the segmentation set
};

using StepTable = std::function<std::vector<ChainStep>(const ChainSettings&)>;

// The steps of this build for `settings`, in order.
std::vector<ChainStep> standard_steps(const ChainSettings& settings);

// Runs `steps` with OUT = `out`; prints each step's "=== name ===", its argv
// and "  -> OK" or "  -> FAILED (...)". Returns 0 when every step succeeded,
// else 1 after "[failed] retrain stopped at <name>".
int run_chain(const std::vector<ChainStep>& steps, const std::filesystem::path& out, Console& console);

// kinemora-retrain: parses argv (usage error: 2), prints the correction and
// upload summaries when asked, runs the table and ends with
// "[done] retrain complete. Metrics in <OUT>/models".
int retrain_main(const std::vector<std::string>& argv, Console& console, const StepTable& table = standard_steps);

// ---- the scheduler ----

inline constexpr int kMinNew = 25;
inline constexpr double kMaxAgeDays = 30.0;
inline constexpr double kScoreTolerance = 1e-6;
inline constexpr std::size_t kHistoryKept = 20;
inline const std::filesystem::path kDefaultState = "dataset/retrain_state.json";
inline const std::filesystem::path kDefaultOut = "out/corpus";

// The files promotion moves, in order: the model files and their metrics,
// then the two prior tables.
const std::vector<std::string>& promoted_files();
// Which of them are prior tables (shipped to data/joints/, the rest to
// data/models/).
bool is_prior_table(const std::string& name);

struct RetrainState {
  double last_run = 0.0;
  std::int64_t corrections_consumed = 0;
  std::optional<double> score;           // the headline score of the promoted models
  std::map<std::string, double> scores;  // per model source (metrics file name)
  std::vector<Json> history;

  Json to_json() const;  // history cut to its last kHistoryKept entries
  // Throws on a value that does not convert (load_state makes that fresh).
  static RetrainState from_json(const Json& j);
};

RetrainState load_state(const std::filesystem::path& path = kDefaultState);
std::filesystem::path save_state(const RetrainState& state, const std::filesystem::path& path = kDefaultState);
// Non-blank lines of the correction log; 0 when it is absent or unreadable.
std::int64_t count_corrections(const std::filesystem::path& path);

struct Decision {
  bool fire = false;
  std::string reason;
};
Decision should_retrain(const RetrainState& state, std::int64_t corrections, long long min_new = kMinNew,
                        double max_age_days = kMaxAgeDays, std::optional<double> now = std::nullopt);

// The held-out score of each model source a models folder holds: metrics
// file name -> score ("metrics.json": type.accuracy, "gnn_metrics.json" and
// "pointnet_metrics.json": type_accuracy, "segment_metrics.json":
// merge_ari). Unreadable files and missing keys are left out.
std::map<std::string, double> model_scores(const std::filesystem::path& models_dir);
// The headline: the graph network's score, else the tier-1 model's.
std::optional<double> headline_score(const std::map<std::string, double>& scores);

// Swaps `names` of `staged` (those present) into `live` as one rename; the
// other files of `live` stay. Returns the number promoted.
int promote(const std::filesystem::path& staged, const std::filesystem::path& live,
            const std::vector<std::string>& names);

using RetrainFn = std::function<int(const std::vector<std::string>& argv, Console& console)>;

struct RunOptions {
  std::string datasets;
  std::filesystem::path out = kDefaultOut;
  // The models folder promoted into; empty: <out>/models.
  std::filesystem::path live_models;
  // Where the predictors fall back to for a model the live folder lacks (the
  // shipped models): its scores stand in for the missing live ones.
  std::filesystem::path fallback_models;
  std::filesystem::path state_path = kDefaultState;
  std::filesystem::path corrections_path = "dataset/corrections.jsonl";
  long long min_new = kMinNew;
  double max_age_days = kMaxAgeDays;
  bool force = false;
  std::vector<std::string> retrain_argv;
  RetrainFn retrain_fn;  // empty: the standard chain
  // Also copy what was promoted into the data root's models/ and joints/.
  bool ship = false;
};

struct RetrainResult {
  bool ran = false;
  std::string reason;
  bool promoted = false;
  std::optional<double> old_score;
  std::optional<double> new_score;
  int n_models = 0;
  std::string error;
  std::vector<std::string> regressed;  // sources whose score fell

  Json to_json() const;  // ran, reason, promoted, old_score, new_score, n_models, error
};

std::filesystem::path staging_dir_for(const std::filesystem::path& out);

// What the command line and the unattended sync add to the chain's
// arguments: the segmentation model too, its graphs from synthetic
// assemblies (robot descriptions seldom carry meshes to fuse).
std::vector<std::string> standard_retrain_argv();

RetrainResult run(const RunOptions& options, Console& console);

// The live models folder when --out is not given: KINEMORA_MODEL_DIR, else
// out/corpus/models.
std::filesystem::path models_dir_in_use();

}  // namespace kinemora::cli::retrain
