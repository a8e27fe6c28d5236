#pragma once
// The one Messages-API client (the vision second opinion, the mission intake)
// and the switch that lets the vision assist send anything.
//
// Vision opt-in: the assist sends nothing unless KINEMORA_USE_VLM is exactly
// "1" and a non-empty ANTHROPIC_API_KEY is set (environment first, then the
// nearest ".env"); a key alone never sends data. A call the user asked for by
// name (the mission intake) builds its client from a key it was handed.
// The key is held by the client only as a header value: it never reaches an
// error text, a log or a report.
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

// What the environment allows, read once per construction.
struct VlmSettings {
  bool opted_in = false;     // KINEMORA_USE_VLM == "1" and a non-empty key
  std::string default_model;  // KINEMORA_VLM_MODEL when set, else kDefaultModel
  std::string base_url;       // kHostedBaseUrl, or the loopback override
};

// Loads the nearest ".env" (once per process) and reads the settings. Throws
// VlmSettingError for a KINEMORA_VLM_BASE_URL that is not a loopback http(s)
// URL.
VlmSettings read_vlm_settings();

// True when the layer may send (the opt-in of read_vlm_settings, without
// judging the endpoint); never throws.
bool vlm_opted_in() noexcept;

// What one call put on the wire, for the report.
struct SentRecord {
  std::string host;
  int images = 0;
  std::size_t image_bytes = 0;
};

// The outcome of one forced tool call: the tool's input when the first
// block naming the tool carries an object; `failure` is a one-line reason
// when the exchange itself failed (transport, a status other than 2xx, a body
// that is not a JSON reply) and empty when a reply was read.
struct ToolCallResult {
  std::optional<Json> input;
  std::string failure;
};

class MessagesClient {
 public:
  // Reads the settings and the key; throws VlmSettingError when not opted in
  // or for a refused base URL override.
  MessagesClient();
  // A client for an explicitly requested call: the settings' endpoint, the
  // given key (non-empty) and default model, no opt-in switch. Throws
  // VlmSettingError for a refused base URL override or an unusable key.
  MessagesClient(std::string key, std::string default_model);

  const VlmSettings& settings() const noexcept { return settings_; }

  // One request forcing the tool named by `tool["name"]`: `system_prompt` as
  // one cached text block, `content` (a text or content blocks) as the one
  // user message. No retry.
  ToolCallResult call_tool(const std::string& system_prompt, const Json& tool, const Json& content,
                           const std::optional<std::string>& model, int max_tokens) const;

  // The request body call_tool sends (exposed for inspection in tests).
  Json tool_request_body(const std::string& system_prompt, const Json& tool, const Json& content,
                         const std::optional<std::string>& model, int max_tokens) const;

  // One forced "report_joints" call: the images (in order) and then the text
  // in one user message. The input of the first "report_joints" tool-use
  // block when it is an object; nothing for a transport failure, a status
  // other than 2xx, a body that is not JSON, or no such block. `sent` gets
  // what went out whenever a request was made.
  std::optional<Json> call_report_joints(const std::string& user_text, const std::vector<PngBytes>& images,
                                         const std::optional<std::string>& model = std::nullopt,
                                         int max_tokens = 2048, SentRecord* sent = nullptr) const;

  // The request body the call sends (exposed for inspection in tests).
  Json request_body(const std::string& user_text, const std::vector<PngBytes>& images,
                    const std::optional<std::string>& model, int max_tokens) const;

 private:
  VlmSettings settings_;
  std::string key_;
};

}  // namespace kinemora::vlm
