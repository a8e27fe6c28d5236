/*
 * Builds one JSON status object that starts as the answer for a setup without learned models, then
 * overwrites it probe by probe.
 */
#include "kinemora/web/model_status.hpp"

#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/pointnet_predictor.hpp"
#include "kinemora/ml/tier1_predictor.hpp"

namespace kinemora::web {

Json ml_status() {
  Json status = Json::object();
  status["torch"] = nullptr;
  status["gnn"] = false;
  status["pointnet"] = false;
  status["tier1"] = false;
  status["active"] = "heuristic";
  try {
#ifdef KINEMORA_TORCH_VERSION
    if (ml::torch_io_available()) status["torch"] = KINEMORA_TORCH_VERSION;
#endif
  } catch (const std::exception&) {
    status["torch"] = nullptr;
  }
  // A separate try, so a failed torch check does not stop the model probes.
  try {
    status["gnn"] = ml::gnn_available();
    status["pointnet"] = ml::pointnet_available();
    status["tier1"] = ml::models_available();
    // Reached only after all three probes returned: if the last one throws, "gnn" may be true
    // while "active" stays "heuristic".
    for (const char* model : {"gnn", "pointnet", "tier1"}) {
      if (status[model].get<bool>()) {
        status["active"] = model;
        break;
      }
    }
  } catch (const std::exception&) {
    // a probe that raised: the keys it did not reach keep their starting values
  }
  return status;
}

}  // namespace kinemora::web
