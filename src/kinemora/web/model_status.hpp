#pragma once
// Which learned joint model a deployment would use for mesh-only joint
// inference: {"torch", "gnn", "pointnet", "tier1", "active"}, in that order.
// "torch" is the LibTorch version when its module loads (null otherwise);
// "gnn" and "tier1" say whether the graph network's and the tier-1 models
// load from the default model folder; this build has no point-cloud model,
// so "pointnet" is false. "active" is the first of "gnn", "pointnet",
// "tier1" that is true, else "heuristic". A probe that fails leaves its key,
// and every key after it, at the starting value (false, "heuristic"); the
// probes keep their own per-folder caches.
#include "kinemora/json.hpp"

namespace kinemora::web {

Json ml_status();

}  // namespace kinemora::web
