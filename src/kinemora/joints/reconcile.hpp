#pragma once
// Choosing one joint among the candidates of a contact edge, and trusting a
// rigid result that the B-rep faces of both parts back.
//
// Trust by source family (the text of `source` before its first ":", or the
// whole text without one; exact, case-sensitive): "brep" 3, "ml" 2,
// "geometric" 1, every other family 0.
//
// reconcile keeps the candidate with the highest confidence rounded to three
// decimals (exact binary value, ties to even, as the decimal rounding of the
// confidence text), then the higher trust rank, then the earlier argument. So
// confidences closer than the rounding step count as equal and the more
// trusted producer decides. The winner keeps its unrounded confidence. A
// confidence that is not a number ranks below every number.
//
// All functions are pure over plain records (maybe_confident_fixed changes
// only the record it is given) and may run on any thread.
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Confidence below which a FIXED prediction counts as low, and the value it
// is raised to when both parts carry B-rep faces.
inline constexpr double kConfidentFixed = 0.88;
inline constexpr std::string_view kSourceBrepRigidContact = "brep:rigid-contact";
// A rigid guess between parts that meet on matching coaxial cylinders (a pin
// in a bore, a shaft in a boss): such a contact may well turn, so the review
// gate never accepts this guess on its own.
inline constexpr std::string_view kSourceBrepRigidOnCylinder = "brep:rigid-on-cylinder";

// Trust rank of the prediction's source family.
int source_rank(const JointPrediction& prediction);

// `confidence` rounded to the nearest multiple of 0.001 (ties to even on the
// exact value); NaN stays NaN.
double round_confidence(double confidence);

// The winner among the present candidates (argument order matters only on
// equal keys). Throws std::invalid_argument when every candidate is absent.
JointPrediction reconcile(std::vector<std::optional<JointPrediction>> candidates);

// True when the part's mesh carries B-rep cylinders or planes (spheres alone
// do not count).
bool has_brep_features(const AssemblyPart& part);

// A FIXED `best` below kConfidentFixed between two parts that both carry
// B-rep features is raised to kConfidentFixed; a "geometric" source then
// becomes kSourceBrepRigidContact, any other source stays. Anything else is
// left unchanged.
void maybe_confident_fixed(JointPrediction& best, const AssemblyPart& parent, const AssemblyPart& child);

// True when one part has a B-rep cylinder whose axis passes within 1.5 radii
// of the contact point and the other part a coaxial face of mating radius
// (has_mating_shaft), either way round.
bool cylindrical_contact(const AssemblyPart& parent, const AssemblyPart& child, const Triple& contact);

// A kSourceBrepRigidContact guess on a cylindrical contact takes the source
// kSourceBrepRigidOnCylinder (confidence unchanged); anything else is left
// unchanged.
void mark_rigid_on_cylinder(JointPrediction& best, const AssemblyPart& parent, const AssemblyPart& child,
                            const Triple& contact);

}  // namespace kinemora::joints
