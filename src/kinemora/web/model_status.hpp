#pragma once
// Which learned joint model a deployment would use for mesh-only joint
// inference: {"torch", "gnn", "pointnet", "tier1", "active"}, in that order.
// "torch" is the LibTorch version when its module loads (null otherwise);
// "gnn", "pointnet" and "tier1" say whether the graph network's, the
// point-cloud model's and the tier-1 models load from the default model
// folder, asked in that order. "active" is the first of "gnn", "pointnet",
// "tier1" that is true, else "heuristic": the model that would serve once
// learning is switched on (KINEMORA_USE_ML); with it off every job runs on
// the rules whatever this says. A probe that fails leaves its key,
// and every key after it, at the starting value (false, "heuristic"); the
// probes keep their own per-folder caches.
#include "kinemora/json.hpp"

namespace kinemora::web {

Json ml_status();

}  // namespace kinemora::web
