/*
 * Asks a language model for a diagnosis and a proposed fix of a gate failure, in a single tool
 * call. propose_fix goes on only when available() agrees, then joins the fixed prompt, the tool
 * schema and the redacted evidence into the call and returns the tool's input. The default model
 * and the tool description are set once per process, while the opt-in and the settings are looked
 * up on each call.
 */
#include "kinemora/gate/llm_fallback.hpp"

#include <cstdlib>

#include "kinemora/redact.hpp"
#include "kinemora/text.hpp"

namespace kinemora::gate {

namespace {

// The prompt names the tool in its text, so renaming the tool means changing both this and
// propose_repair_tool.
constexpr const char* kSystemPrompt =
    "You are a ROS 2 / Gazebo robotics engineer diagnosing why a generated workspace failed to build, launch, or "
    "complete its mission. You are given the combined stdout/stderr evidence from the failing gate stage. The "
    "deterministic failure taxonomy could not classify this failure (or has no automated fix for it) -- you are "
    "the fallback.\n"
    "\n"
    "Diagnose the root cause as specifically as the evidence allows, and describe the concrete fix (which file, "
    "what to change) in plain English. Do not invent ROS 2 APIs, plugin names, or parameters that aren't implied by "
    "the evidence. If the evidence is insufficient to diagnose confidently, say so plainly and set a low confidence "
    "rather than guessing. Reply ONLY by calling the propose_repair tool.";

std::string model_at_load() {
  const char* v = std::getenv("KINEMORA_GATE_LLM_MODEL");
  return v ? std::string(v) : std::string(vlm::kDefaultModel);
}

// Read when the library is loaded, so a later change has no effect.
const std::string kModelAtLoad = model_at_load();

Json property(const char* type, const char* description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

}  // namespace

const std::string& default_model() { return kModelAtLoad; }

// Built on the first call, which the language makes thread-safe for a local static, and shared by
// reference afterwards.
const Json& propose_repair_tool() {
  static const Json tool = [] {
    Json properties = Json::object();
    properties["diagnosis"] = property("string", "Specific root cause, grounded in the evidence given.");
    properties["patch_description"] = property("string", "What to change, and where, in plain English.");
    properties["confidence"] = property("number", "0..1 confidence in this diagnosis.");
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // These names repeat the keys of `properties`, and the release gate reads the proposal by the
    // same keys, so a renamed field must change in all three places.
    schema["required"] = Json::array({"diagnosis", "patch_description", "confidence"});
    Json t = Json::object();
    t["name"] = "propose_repair";
    t["description"] = "Report a diagnosis and a proposed (not auto-applied) fix for a gate failure.";
    t["input_schema"] = std::move(schema);
    return t;
  }();
  return tool;
}

bool available() {
  // Tested first, so without the opt-in the settings are not read.
  if (!vlm::vlm_opted_in(kRepairProposalOptIn)) return false;
  try {
    (void)vlm::read_vlm_settings(kRepairProposalOptIn);  // an endpoint override it would refuse
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<Json> propose_fix(std::string_view evidence_text, const ProposeOptions& options) {
  if (!available()) return std::nullopt;
  const vlm::MessagesClient client(kRepairProposalOptIn);
  vlm::ToolCall call;
  call.system = kSystemPrompt;
  call.tool = propose_repair_tool();
  // repair_utf8 runs first, so the redaction and the size limit work on the repaired text and not
  // on the raw log bytes.
  call.content = redact_log_text(repair_utf8(evidence_text), kMaxEvidenceBytes);
  call.model = options.model && !options.model->empty() ? *options.model : default_model();
  call.max_tokens = options.max_tokens;
  return client.call_tool(call).input;
}

}  // namespace kinemora::gate
