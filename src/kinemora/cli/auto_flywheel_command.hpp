#pragma once
// kinemora-auto-flywheel: the unattended sync. One run logs in to the hosted
// backend (corpus/flywheel_login.hpp: address and credentials from one
// source), pulls the whole correction corpus and merges it into the
// correction log (corpus/pull_flywheel.hpp merge_pulled: the pulled text in
// "<stem>.pulled<ext>", new records appended), and hands the log to the
// retraining scheduler (cli/retrain.hpp run: retrains only when due, into
// the models in use, promoting only on non-regressing held-out scores).
//
//   kinemora-auto-flywheel [--datasets D] [--out LOG] [--min-new N] [--no-retrain]
//
// Defaults "datasets", "dataset/corrections.jsonl", 25. Output lines:
//   [auto-flywheel] pulled <n> correction record(s) -> <LOG>
//   [auto-flywheel] no data yet (no users/corrections) — nothing to train. Done.
//   [auto-flywheel] retrain: {"ran": ..., ...}
// Exit 0 after a pull (whatever the scheduler decided), 1 when the login or
// the export failed ("[auto-flywheel] login HTTP <code>: <reason>",
// "login failed: ...", "export HTTP ...", "export failed: ..." on the error
// stream) or a retraining ran and failed, 2 without credentials or on a
// usage error. The password and the token are never printed.
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/cli/retrain.hpp"

namespace kinemora::cli {

int auto_flywheel_main(const std::vector<std::string>& argv, Console& console,
                       const retrain::RetrainFn& retrain_fn = {});

}  // namespace kinemora::cli
