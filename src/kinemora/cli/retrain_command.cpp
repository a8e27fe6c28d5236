// tarvell-urdf retrain: the scheduler of cli/retrain.hpp behind the command
// line. With --if-stale (and without --force) it asks first and exits 0 with
// "[skip] retrain not due: <reason>" when nothing is due; a plain run always
// trains. Without --out the models in use are promoted (KINEMORA_MODEL_DIR,
// else out/corpus/models) and out/corpus stages, and while no model folder is
// set the shipped models' scores count for the models the live folder lacks
// (the predictors fall back to them); with --out, <out>/models.
#include <cstdlib>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/retrain.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::cli {
namespace {

std::string score_text(const std::optional<double>& s) { return s ? shortest_repr(*s) : "None"; }

}  // namespace

int cmd_retrain(Namespace& args, Console& console) {
  using namespace retrain;
  const bool if_stale = args.flag("if_stale");
  const bool force = args.flag("force");
  if (if_stale && !force) {
    const Decision d = should_retrain(load_state(args.text("state")), count_corrections(args.text("corrections")),
                                      args.integer("min_new"), args.real("max_age_days"));
    if (!d.fire) {
      console.out << "[skip] retrain not due: " << d.reason << "\n";
      return 0;
    }
    console.out << "[retrain] due: " << d.reason << "\n";
  }
  RunOptions o;
  o.datasets = args.text("datasets");
  if (const auto out = args.opt_text("out")) {
    o.out = *out;
  } else {
    o.out = kDefaultOut;
    o.live_models = models_dir_in_use();
    if (!std::getenv("KINEMORA_MODEL_DIR")) o.fallback_models = data_file("models");
  }
  o.state_path = args.text("state");
  o.corrections_path = args.text("corrections");
  o.min_new = args.integer("min_new");
  o.max_age_days = args.real("max_age_days");
  o.force = force || !if_stale;
  o.ship = args.flag_or("ship", false);
  o.retrain_argv = standard_retrain_argv();
  const RetrainResult r = run(o, console);
  if (!r.error.empty()) {
    console.err << "error: retrain failed: " << r.error << "\n";
    return 1;
  }
  if (!r.ran) {
    console.out << "[skip] " << r.reason << "\n";
    return 0;
  }
  std::string verdict = r.promoted ? "promoted" : "kept current models (no improvement)";
  if (!r.regressed.empty()) {
    verdict += ": held-out score fell for";
    for (const auto& s : r.regressed) verdict += " " + s;
  }
  console.out << "[OK] retrain: " << verdict << "; score " << score_text(r.old_score) << " -> "
              << score_text(r.new_score) << " (" << r.n_models << " model file(s))\n";
  return 0;
}

}  // namespace kinemora::cli
