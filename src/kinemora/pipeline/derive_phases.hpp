#pragma once
// The phases of the joint-derivation stage (derive.hpp) and what their passes
// share.
//
// Each phase is one file, pipeline/passes/<phase>.cpp, defining
// add_<phase>_passes(passes), which appends the phase's passes in stage
// order, one `passes.add({name, wanted, run})` entry each, every `run`
// calling its functions directly. KINEMORA_DERIVATION_PHASES lists the
// phases in stage order; standard_derivation_passes() calls them in that
// order. A new phase file joins with one line in that list.
#include <optional>

#include "kinemora/pipeline/derive.hpp"
#include "kinemora/schema/archetype.hpp"

#define KINEMORA_DERIVATION_PHASES(PHASE) \
  PHASE(preparation)                      \
  PHASE(inference)                        \
  PHASE(demotions)                        \
  PHASE(consolidation)                    \
  PHASE(mechanisms)                       \
  PHASE(priors)                           \
  PHASE(schema_and_vision)                \
  PHASE(closing)

namespace kinemora::pipeline {

#define KINEMORA_DECLARE_PHASE(phase) void add_##phase##_passes(DerivationPasses& passes);
KINEMORA_DERIVATION_PHASES(KINEMORA_DECLARE_PHASE)
#undef KINEMORA_DECLARE_PHASE

// The vehicle branch: the "vehicle" pass is on, no rotor layout, and the
// geometric vehicle test (asked afresh) answers true.
bool on_vehicle(const DeriveState& st);

// Wheels (up axis taken on the joints as they stand), their drive pairs into
// st.drive_pairs, then reparenting off the wheels.
void type_wheels(DeriveState& st);

// The vehicle's up axis on the current parts and joints, or none.
std::optional<Triple> vehicle_up(const DeriveState& st);

// Cuts the joints down to one rooted tree; the cut joints join the loops.
// True when the tree was rebuilt.
bool enforce_tree(DeriveState& st);

// The archetype of the best match for the class text, or none
// (confident_only: only a confident match counts).
std::optional<schema::Archetype> archetype_for(const DeriveState& st, bool confident_only);

}  // namespace kinemora::pipeline
