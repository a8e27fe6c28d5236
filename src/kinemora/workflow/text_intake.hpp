#pragma once
// The free-text intake of the composition road: a one-line description ("a
// humanoid robot", "a 6-dof arm on top of a rover") becomes the dictionary
// form of a mission whose robot source is "describe", plus a label saying how
// it was obtained: "heuristic", "llm", "heuristic (API key invalid)" or
// "heuristic (LLM unavailable)".
//
// A keyword tier always runs first: free, deterministic, no key and no
// network. Keywords match whole words only (a multi-word phrase as its word
// sequence, an optional plural "s"), so "farm" holds no "arm" and
// "simulation" no "imu". Only when it recognises no robot class, prefer_llm
// is set and ANTHROPIC_API_KEY holds a value at the call, the language
// intake (parse_mission) is asked; any failure there falls back to the
// keyword result, the label naming the reason. Unstated dimensions are left
// out so the composer's class defaults fill them. Nothing is logged and the
// key is only tested for presence.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kinemora/json.hpp"

namespace kinemora::workflow {

// What a failed language-model call is judged by: the name of the error's
// own type, an HTTP status when one was answered, its message, and the error
// it was raised from (cause) or while handling (context).
struct LlmFailure {
  std::string type_name;
  std::optional<int> status_code;
  std::string message;
  std::shared_ptr<const LlmFailure> cause;
  std::shared_ptr<const LlmFailure> context;
};

// True when the failure itself, its cause or its context (one level each)
// is a rejected key: type "AuthenticationError" or "PermissionDeniedError",
// status 401 or 403, or a message holding "authentication_error" or
// "API key is invalid".
bool is_auth_error(const LlmFailure& failure);

// The record of the exception in flight (call inside a catch block). A
// Messages API answer "HTTP <status> (<error type>)" in the message becomes
// its cause, named as the hosted SDK names those errors.
LlmFailure current_llm_failure();

// (mission dictionary, label). A blank text raises std::invalid_argument
// "empty description".
std::pair<Json, std::string> spec_from_text(const std::string& text, bool prefer_llm = true);

}  // namespace kinemora::workflow
