#pragma once
// Driven-or-passive intent from the names of the two parts a joint connects.
//
// mark_actuation(joints): for every joint that is not FIXED, not a mimic
// follower and whose source does not begin with "human" (case-sensitive),
// searches the text
// "<parent> <child>" case-insensitively: a motor word (motor, servo, stepper,
// actuat..., hydraul..., hydrol..., spindle, winch, or the whole words drive
// and bldc) makes the joint driven; otherwise a passive word (caster, castor,
// idler, free wheel with nothing, '_' or a blank between, swivel, roller)
// makes it passive; otherwise `actuated` stays as it was. The earlier intent
// and who set it do not matter. Only `actuated`
// changes; the list keeps its joints and order.
//
// The patterns are compiled once per process; the pass keeps no state, so
// passes over different lists may run at once.
//
// default_actuated(joints): every movable joint (any kind but FIXED) whose
// `actuated` is unset becomes actuated, or passive when it follows a mimic
// leader; set values and fixed joints are left alone. The conversion's
// closing default and the URDF import's share this one rule.
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

void mark_actuation(std::vector<JointPrediction>& joints);

void default_actuated(std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
