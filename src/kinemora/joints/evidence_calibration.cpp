#include "kinemora/joints/evidence_calibration.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/servo_boss.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

const std::map<std::string, double>& evidence_precision() {
  // Right / written on the tune half of the real-robot benchmark (its
  // "source" table).
  static const std::map<std::string, double> table = {
      {std::string(kSourceLocalCircularity), 14.0 / 18.0},
      {std::string(kSourceWholeSymmetry), 6.0 / 7.0},
      {std::string(kSourceInterfaceSymmetry), 70.0 / 74.0},
      {std::string(kSourceHousingSymmetry), 10.0 / 11.0},
      {std::string(kSourceChannelSlide), 7.0 / 7.0},
      {std::string(kSourceKnuckle), 68.0 / 72.0},
      {std::string(kSourceServoBoss), 17.0 / 17.0},
      {std::string(kSourceServoFork), 7.0 / 7.0},
  };
  return table;
}

double calibrated_confidence(const std::string& source, double confidence) {
  const auto& table = evidence_precision();
  // A suffix ("+mimic") says what a later pass did with the joint, not
  // which evidence placed it.
  const auto it = table.find(source.substr(0, source.find('+')));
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
