#pragma once
// Review generation: the review document of one finished conversion.
//
// One row per joint, in joint order, with its flags:
// - an articulated joint (revolute, continuous, prismatic) that needs real
//   limits (needs_real_limits: none authoritative, or borrowed from the
//   corpus motion table) gets "placeholder-limits", and one whose `actuated`
//   is unset gets "intent-unknown" - one static pose shows neither;
// - a joint whose confidence is below the cut-off the gate judged it at
//   (the same threshold as its `gate_summary` decision) gets "review-type"
//   when it is fixed (geometry may have defaulted a real joint to fixed),
//   else "low-confidence".
// When the assembly's links (`parts`) are given, each row also records for
// its parent and child the CAD parts the link stands for (its own name and
// its `merged_from` names, sorted, once each) and, when a signature function
// is given, the link's placement-invariant geometry signature. A signature
// that cannot be computed leaves only that field empty; nothing fails for it.
// The gate's summary over the same joints is embedded as `gate_summary`.
//
// Inputs are not changed; no state is kept; errors other than a failed
// signature (e.g. a malformed screen report) reach the caller and no
// document is made.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/review/gate.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::review {

// The placement-invariant geometry signature of a link (16 hex characters);
// may throw for geometry it cannot process. Called for several parts at once
// on different threads, so it must be safe to call concurrently.
using SignatureFn = std::function<std::string(const AssemblyPart&)>;

// The flags of one joint judged at `threshold`, in the order
// placeholder-limits, intent-unknown, then review-type or low-confidence.
std::vector<std::string> flags_for(const JointPrediction& j, double threshold);

// Link name -> signature for every named part whose signature can be
// computed (the parts measured on several threads); a later part of the same
// name wins.
std::map<std::string, std::string> signatures(const std::vector<AssemblyPart>& parts,
                                              const SignatureFn& signature_key);

// Link name -> the sorted, duplicate-free CAD part names it stands for (its
// own name and its merged_from names); a later part of the same name wins.
std::map<std::string, std::vector<std::string>> constituents(
    const std::vector<AssemblyPart>& parts);

// The review document of a conversion. `sim_report` (serialized screen
// report, null for none) and `calibration` (null for none) go to the gate
// unchanged at the default threshold. Without `parts` (or with none) the link
// identities stay absent; without `signature_key` only the signatures do.
ReviewDocument build_review(const std::string& robot_name, const std::string& record_id,
                            const std::string& source_input,
                            const std::vector<JointPrediction>& joints,
                            const Json& sim_report = Json(),
                            const joints::Calibration* calibration = nullptr,
                            const std::vector<AssemblyPart>& parts = {},
                            const SignatureFn& signature_key = {});

}  // namespace kinemora::review
