#pragma once
// Role and intent tagging from names alone.
//
// The role lexicon maps a name token to a canonical role: every role token of
// every archetype (split by the shared tokenizer; a token text without a
// tokenizer token counts whole, lower-cased) votes for its role; a token takes
// the role that lists it most often, the first counted on ties.
//
// tag_role(name, lexicon, priors): with an empty lexicon, absent. Otherwise the
// name's distinct tokens, longest first: the first the lexicon knows gives its
// role; else the first with a non-empty "role" in priors["tokens"]; else
// absent. A "tokens" value or entry that is not an object throws
// std::invalid_argument (the role prior file is malformed).
//
// tag_roles(joints, ...): {"roles": child -> role (later joints with a role
// replace earlier ones), "intent": child -> actuated (only where set),
// "n_roles": size of "roles"}. Reads the joints only.
// (The name-level actuated suggestion is priors::actuated_prior.)
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/schema/archetype.hpp"

namespace kinemora::schema {

using RoleLexicon = std::unordered_map<std::string, std::string>;

// Archetypes and their roles counted in library order.
RoleLexicon build_role_lexicon(const std::vector<Archetype>& archetypes);

// The process-wide tables, built on first use and kept: the lexicon of the
// loaded default archetype library (empty when it did not load), and the role
// prior file "role_priors.json" beside the library file (an empty object
// unless it reads as a JSON object with "tokens").
const RoleLexicon& role_lexicon();
std::filesystem::path role_priors_path();
const Json& role_priors();

std::optional<std::string> tag_role(const std::string& name, const RoleLexicon& lexicon, const Json& role_priors);
Json tag_roles(const std::vector<JointPrediction>& joints, const RoleLexicon& lexicon, const Json& role_priors);
// The same over the process-wide tables.
std::optional<std::string> tag_role(const std::string& name);
Json tag_roles(const std::vector<JointPrediction>& joints);

}  // namespace kinemora::schema
