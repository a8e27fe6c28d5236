#include "kinemora/joints/evidence_calibration.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/joints/geometric.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

const std::map<std::string, double>& evidence_precision() {
  // Found / written on the tune half of the real-robot benchmark.
  static const std::map<std::string, double> table = {
      {std::string(kSourceLocalCircularity), 14.0 / 22.0},
      {std::string(kSourceWholeSymmetry), 6.0 / 8.0},
      {std::string(kSourceInterfaceSymmetry), 63.0 / 70.0},
      {std::string(kSourceChannelSlide), 6.0 / 9.0},
  };
  return table;
}

double calibrated_confidence(const std::string& source, double confidence) {
  const auto& table = evidence_precision();
  const auto it = table.find(source);
  if (it == table.end()) return confidence;
  double cap = it->second;
  // Just below the cut-off: the gate compares with >=.
  if (cap < kAutoAcceptPrecision) cap = std::min(cap, std::nextafter(model::kAutoAcceptConfidence, 0.0));
  return std::min(confidence, cap);
}

int calibrate_to_evidence(std::vector<JointPrediction>& joints) {
  int changed = 0;
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED) continue;
    const double c = calibrated_confidence(j.source, j.confidence);
    if (c != j.confidence) {
      j.confidence = c;
      ++changed;
    }
  }
  return changed;
}

}  // namespace kinemora::joints
