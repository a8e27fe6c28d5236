#pragma once
// The language intake: a prose mission turned into a validated MissionSpec
// through one forced "report_mission" tool call of the Messages API, with a
// note for every field the model had to guess or flag.
//
// Not fail-soft: when the intake cannot run it raises IntakeUnavailableError
// (code "intake_unavailable", HTTP 503) instead of guessing, and a model's
// answer is used only after validate_mission_spec accepted it.
//
// available(): loads the nearest ".env" (once per process; a variable already
// set keeps its value), then false when KINEMORA_USE_NL_INTAKE is exactly
// "0" or ANTHROPIC_API_KEY is unset or empty; never raises, sends nothing.
//
// parse_mission(prose, model, max_retries = 1):
//  - not available(): kIntakeNeedsKeyMessage, nothing sent;
//  - up to max_retries + 1 requests, each a fresh one-message conversation
//    (system prompt kIntakeSystemPrompt, the tool report_mission_tool(),
//    2048 output tokens). A request that fails (transport, HTTP status,
//    reply not JSON) or whose reply holds no report_mission call with an
//    object input raises IntakeUnavailableError "The LLM call failed
//    (network/SDK error) -- <cause>." (the cause one line, never the key);
//  - the input's "mission" (an empty value reads as {}) goes through
//    validate_mission_spec. A SchemaValidationError before the last attempt
//    re-prompts with the prose, a blank line and "[Your previous attempt was
//    invalid: <message>. Re-extract the MissionSpec, fixing that specific
//    problem.]"; on the last attempt it is raised unchanged;
//  - the input's "notes" (an empty value reads as none) become FieldNotes.
// The model is `model` when non-empty, else KINEMORA_INTAKE_MODEL as set at
// the call (after the ".env"), else kDefaultIntakeModel; the key is read at
// the call too. The endpoint is the shared client's (vlm/client.hpp). Logs
// nothing; blocks the caller's thread for each request.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ros2/mission.hpp"

namespace kinemora::workflow {

KINEMORA_DECLARE_ERROR(IntakeUnavailableError, KinemoraError, "intake_unavailable", 503);

inline constexpr const char* kDefaultIntakeModel = "claude-haiku-4-5";
inline constexpr int kIntakeMaxTokens = 2048;
inline constexpr const char* kIntakeNeedsKeyMessage =
    "Natural-language intake needs ANTHROPIC_API_KEY + the 'anthropic' package. Set the key, or pass "
    "--plan/a MissionSpec/StackPlan directly.";
inline constexpr const char* kIntakeCallFailedMessage = "The LLM call failed (network/SDK error)";

extern const char* const kIntakeSystemPrompt;
// The tool definition: name, description and the fixed input schema.
const Json& report_mission_tool();

// One field of the draft the model guessed ("inferred") or flagged
// ("ambiguous", "conflict"); the texts are the model's, unchecked.
struct FieldNote {
  std::string field;
  std::string kind;
  std::string note;

  bool operator==(const FieldNote&) const = default;

  Json to_dict() const;  // "field", "kind", "note"
  // Requires "field" and "kind" (ros2::MissingKeyError), "note" defaults to
  // ""; other keys ignored. A value that is not text is kept as its JSON
  // text; a `d` that is not an object raises ros2::ArgumentError.
  static FieldNote from_dict(const Json& d);
};

struct IntakeResult {
  ros2::MissionSpec mission;   // validated
  std::vector<FieldNote> notes;  // in the model's order
  std::string raw_prose;       // the caller's prose, never a re-prompt

  bool operator==(const IntakeResult&) const = default;

  // True when a note's kind is exactly "ambiguous" or "conflict".
  bool needs_review() const;
  Json to_dict() const;  // "mission", "notes", "raw_prose"
};

bool available() noexcept;

IntakeResult parse_mission(const std::string& prose, const std::optional<std::string>& model = std::nullopt,
                           int max_retries = 1);

}  // namespace kinemora::workflow
