#pragma once
// How often each kind of geometric evidence names a real joint, and the
// confidence a joint from it may carry.
//
// A producer's confidence says how clear its evidence looked on the part
// pair (a crisp circular rim scores 0.9); it does not say how often such
// evidence turns out to be a joint. The table below holds, per source tag,
// the share of the movable joints that evidence wrote which were real joints
// on the development robots: the real-robot benchmark's tune half, right
// over written per source tag, as its "source" table prints them
// (`kinemora_bench_real_robots --half tune`; a tag is looked up without its
// "+" suffix, so "+mimic" followers count with their evidence). Only the
// geometric sources that write at least a handful of joints there are
// listed. A joint's confidence is capped at that share,
// and, when the share is below kAutoAcceptPrecision, kept below the review
// gate's auto-accept cut-off (model::kAutoAcceptConfidence): what is
// accepted without a look must be right at least that often. A confidence is
// never raised; sources not in the table (declared, human, named hardware,
// wheels, rotors) keep theirs. Re-measure the table whenever the evidence
// itself changes.
//
// calibrate_to_evidence(joints): applies the caps in place to movable
// joints; returns how many changed. Fixed joints are left alone (their
// confidence is the confidence that nothing moves there). Pure otherwise.
#include <map>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kAutoAcceptPrecision = 0.95;

// Source tag -> measured share of real joints among those written.
const std::map<std::string, double>& evidence_precision();

// The confidence a movable joint of `source` with confidence `confidence`
// may carry.
double calibrated_confidence(const std::string& source, double confidence);

int calibrate_to_evidence(std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
