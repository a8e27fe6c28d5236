#pragma once
// The gate's language-model repair proposal: when a workspace's build failed
// and no deterministic repair changed anything, one forced "propose_repair"
// call hands the model the failure evidence and asks for a diagnosis, a
// plain-language fix and a confidence. The proposal is advice for a person:
// nothing here or in the gate applies it.
//
// Opt-in, like every call through the Messages client: nothing is sent
// unless KINEMORA_USE_LLM_FALLBACK is exactly "1" and ANTHROPIC_API_KEY is
// non-empty (environment first, then the nearest ".env"). What is sent is the
// evidence with secrets and home folders blanked and cut to
// kMaxEvidenceBytes (redact.hpp); the key never reaches a log or a result.
// The client's connect and whole-exchange time-outs (10 s / 120 s) apply; one
// request per call, never repeated. Every shortcoming (not opted in, a
// refused endpoint override, a transport error, a status other than 2xx, no
// usable answer) gives nothing rather than an error.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/vlm/client.hpp"

namespace kinemora::gate {

inline constexpr vlm::OptIn kRepairProposalOptIn{"KINEMORA_USE_LLM_FALLBACK", nullptr};
inline constexpr std::size_t kMaxEvidenceBytes = 32 * 1024;

// KINEMORA_GATE_LLM_MODEL as it stood when the library was loaded (set but
// empty included), else "claude-haiku-4-5"; later changes are not seen.
const std::string& default_model();

// The tool sent with every request: "name" "propose_repair", its
// "description", and an "input_schema" requiring "diagnosis" and
// "patch_description" (strings) and "confidence" (a number, 0..1 by its
// description only).
const Json& propose_repair_tool();

// Whether a proposal may be requested now (loads the ".env" first; reads the
// environment anew on every call). Never throws.
bool available();

struct ProposeOptions {
  std::optional<std::string> model;  // empty or absent: default_model()
  int max_tokens = 1024;
};

// The input of the model's first "propose_repair" tool-use block, unchanged
// and unchecked beyond being an object (fields may be missing, confidence
// out of range), or nothing; no request at all when not available().
std::optional<Json> propose_fix(std::string_view evidence_text, const ProposeOptions& options = {});

}  // namespace kinemora::gate
