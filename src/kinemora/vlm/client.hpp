#pragma once
// The one Messages-API client: the vision second opinion, the release
// gate's repair proposal and the mission intake.
//
// Opt-in: a feature sends nothing unless its own switch (OptIn below; the
// vision assist's is KINEMORA_USE_VLM) is exactly "1" and a non-empty
// ANTHROPIC_API_KEY is set (environment first, then the nearest ".env"); a
// key alone never sends data. A call the user asked for by name (the mission
// intake) builds its client from a key it was handed. The key is held by the
// client only as a header value: it never reaches an error text, a log or a
// report.
//
// One request per call, no retry, a connect and a whole-exchange time-out,
// redirects not followed (net::http_exchange). The endpoint is the hosted
// service; KINEMORA_VLM_BASE_URL may point it elsewhere only on the loopback
// interface (for tests), any other override is refused.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/vlm/png.hpp"

namespace kinemora::vlm {

inline constexpr const char* kDefaultModel = "claude-haiku-4-5";
inline constexpr const char* kApiVersion = "2023-06-01";
inline constexpr const char* kHostedBaseUrl = "https://api.anthropic.com";

// The fixed system prompt of the joint-report call.
extern const char* const kSystemPrompt;

// A setting that cannot be used; the message names the variable, never its value.
class VlmSettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The switch of one feature that sends through the client: `variable` must
// be exactly "1" (and the key non-empty) for anything to leave the machine.
// `model_variable` (may be null) names the feature's default model.
struct OptIn {
  const char* variable;
  const char* model_variable;
};
inline constexpr OptIn kVisionOptIn{"KINEMORA_USE_VLM", "KINEMORA_VLM_MODEL"};

// What the environment allows, read once per construction.
struct VlmSettings {
  bool opted_in = false;     // the feature's variable == "1" and a non-empty key
  std::string default_model;  // the feature's model variable when set, else kDefaultModel
  std::string base_url;       // kHostedBaseUrl, or the loopback override
};

// Loads the nearest ".env" (once per process) and reads the settings. Throws
// VlmSettingError for a KINEMORA_VLM_BASE_URL that is not a loopback http(s)
// URL.
VlmSettings read_vlm_settings(const OptIn& opt_in = kVisionOptIn);

// True when the layer may send (the opt-in of read_vlm_settings, without
// judging the endpoint); never throws.
bool vlm_opted_in(const OptIn& opt_in = kVisionOptIn) noexcept;

// `text` as the one cached system block of a request.
Json cached_system_prompt(const std::string& text);

// One forced tool call: the model must answer through `tool`.
struct ToolCall {
  Json system;    // a text, or a list of system blocks
  Json tool;      // the tool definition; its "name" is the forced choice
  Json content;   // the one user message's content: a text or a list of blocks
  std::optional<std::string> model;  // empty or absent: the settings' default
  int max_tokens = 1024;
};

// What one call put on the wire, for the report.
struct SentRecord {
  std::string host;
  int images = 0;
  std::size_t image_bytes = 0;
};

// The outcome of one forced tool call: the tool's input when the first
// block naming the tool carries an object; `failure` is a one-line reason
// when the exchange itself failed (transport, a status other than 2xx, a body
// that is not a JSON reply) and empty when a reply was read. Neither ever
// holds the key.
struct ToolCallResult {
  std::optional<Json> input;
  std::string failure;
};

class MessagesClient {
 public:
  // Reads the settings and the key; throws VlmSettingError when not opted in
  // or for a refused base URL override.
  explicit MessagesClient(const OptIn& opt_in = kVisionOptIn);
  // A client for a call the user asked for by name: the settings' endpoint,
  // the given key (non-empty) and default model, no opt-in switch. Throws
  // VlmSettingError for a refused base URL override or an unusable key.
  MessagesClient(std::string key, std::string default_model);

  const VlmSettings& settings() const noexcept { return settings_; }

  // One forced "report_joints" call: the images (in order) and then the text
  // in one user message. The input of the first "report_joints" tool-use
  // block when it is an object; nothing for a transport failure, a status
  // other than 2xx, a body that is not JSON, or no such block. `sent` gets
  // what went out whenever a request was made.
  std::optional<Json> call_report_joints(const std::string& user_text, const std::vector<PngBytes>& images,
                                         const std::optional<std::string>& model = std::nullopt,
                                         int max_tokens = 2048, SentRecord* sent = nullptr) const;

  // One request for `call`: the input of the first tool-use block named as
  // the tool when it is an object; no input when that block's input is not
  // one (later blocks unread) or there is no such block; a failure reason for
  // a transport failure, a status other than 2xx or a body that is not JSON.
  // `sent` as above.
  ToolCallResult call_tool(const ToolCall& call, SentRecord* sent = nullptr) const;
  Json tool_request_body(const ToolCall& call) const;

  // The request body the call sends (exposed for inspection in tests).
  Json request_body(const std::string& user_text, const std::vector<PngBytes>& images,
                    const std::optional<std::string>& model, int max_tokens) const;

 private:
  VlmSettings settings_;
  std::string key_;
};

}  // namespace kinemora::vlm
