/*
 * Builds forced tool requests for the Messages API, sends them and extracts the tool's input from
 * the reply. Settings and key come from the environment after the ".env" has been loaded, and both
 * constructors check the key before a client exists. call_report_joints wraps the pictures and
 * text into a ToolCall and hands it to call_tool, which does the single exchange. Transport
 * errors, bad statuses and unreadable replies come back as a short reason instead of an HttpError
 * or a JsonParseError.
 */
#include "kinemora/vlm/client.hpp"

#include <cstdlib>

#include "kinemora/dotenv.hpp"
#include "kinemora/net/http_client.hpp"
#include "kinemora/net/url.hpp"
#include "kinemora/sha1.hpp"
#include "kinemora/vlm/opinion.hpp"

namespace kinemora::vlm {

// The demand for exact child names matters: analyze_assembly drops an opinion whose child does not
// match a candidate.
const char* const kSystemPrompt =
    "You are a mechanical-CAD analyst assisting a deterministic CAD->URDF engine. You are shown rendered views of a "
    "robot/mechanism assembly (each part a different color; movable-joint axes drawn as red lines with the child "
    "link name labelled) and a text list of candidate joints the geometry engine found.\n"
    "\n"
    "The geometry engine is already accurate for joint AXIS and STRUCTURE. Your job is ONLY the semantics geometry "
    "cannot recover from a single static pose:\n"
    "  - joint TYPE when ambiguous (revolute vs prismatic vs fixed vs continuous vs spherical; 'continuous' for "
    "free-spinning wheels/rollers; 'none' if a pair is clearly not a joint),\n"
    "  - ACTUATED intent (motor/servo/hydraulic-driven = true; passive/idler/caster = false),\n"
    "  - plausible motion LIMITS (degrees for rotary, millimetres for prismatic),\n"
    "  - a short PART identity (e.g. 'caster wheel', 'servo horn', 'hydraulic ram').\n"
    "\n"
    "Do NOT invent precise 3D axes \xe2\x80\x94 give only a coarse x/y/z hint (or 'unsure'); the engine owns the "
    "exact axis. Report EVERY candidate joint, keyed by its exact child name from the list. Reply ONLY by calling "
    "the report_joints tool.";

namespace {

// Keeps an unset variable apart from an empty one, and copies the value because the pointer from
// getenv may not survive a later change to the environment.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::string read_key() {
  const auto key = env("ANTHROPIC_API_KEY");
  return key ? *key : std::string();
}

// The comparison is exact, so "true" or "1 " does not opt in, and an unset variable never equals
// "1".
bool opted_in_now(const OptIn& opt_in) {
  return env(opt_in.variable) == std::optional<std::string>("1") && !read_key().empty();
}

// The key becomes a header value, where a line break would end the header. Reading the bytes as
// unsigned keeps those from 0x80 up from looking negative and failing the test against 0x20.
void check_key(const std::string& key) {
  if (key.empty()) throw VlmSettingError("ANTHROPIC_API_KEY is not set");
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f) throw VlmSettingError("ANTHROPIC_API_KEY holds a control character");
}

// The error type of a Messages-API error body, when it is a short plain
// word: the body itself may echo anything, so nothing else of it is shown.
std::string error_type_of(const std::string& body) {
  try {
    const Json reply = parse_json(body);
    // Both branches give an iterator of `reply`; for a reply that is no object, the test below
    // returns before the iterator is looked at.
    const auto error = reply.is_object() ? reply.find("error") : reply.end();
    if (!reply.is_object() || error == reply.end() || !error->is_object()) return {};
    const auto type = error->find("type");
    if (type == error->end() || !type->is_string()) return {};
    const std::string& t = type->get_ref<const std::string&>();
    if (t.empty() || t.size() > 40) return {};
    // Only lower-case letters and underscores pass, so "overloaded_error" is shown while "Error 5"
    // yields an empty string.
    for (char c : t)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return {};
    return t;
  } catch (const JsonParseError&) {
    return {};
  }
}

// The limit counts bytes: a text of 500 becomes 200 plus the three dots.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

// The joint report: the images in order, then the text; the system prompt
// cached.
ToolCall report_joints_call(const std::string& user_text, const std::vector<PngBytes>& images,
                            const std::optional<std::string>& model, int max_tokens) {
  Json content = Json::array();
  for (const auto& png : images) {
    Json source = Json::object();
    source["type"] = "base64";
    source["media_type"] = "image/png";
    // JSON cannot carry raw bytes, so the picture travels as base64 text, about a third larger
    // than the PNG.
    source["data"] = base64_encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    Json block = Json::object();
    block["type"] = "image";
    block["source"] = std::move(source);
    content.push_back(std::move(block));
  }
  Json text = Json::object();
  text["type"] = "text";
  text["text"] = user_text;
  content.push_back(std::move(text));
  return ToolCall{cached_system_prompt(kSystemPrompt), report_tool(), std::move(content), model, max_tokens};
}

}  // namespace

// The prompt is a list with one block rather than a plain string because the cache marker has to
// sit on a block.
Json cached_system_prompt(const std::string& text) {
  Json system = Json::object();
  system["type"] = "text";
  system["text"] = text;
  system["cache_control"] = Json::object({{"type", "ephemeral"}});
  return Json::array({std::move(system)});
}

VlmSettings read_vlm_settings(const OptIn& opt_in) {
  // Must run before the first variable is read, or values that stand only in the ".env" would be
  // missed.
  load_dotenv();
  VlmSettings s;
  s.opted_in = opted_in_now(opt_in);
  const auto model = opt_in.model_variable ? env(opt_in.model_variable) : std::nullopt;
  s.default_model = model ? *model : kDefaultModel;
  s.base_url = kHostedBaseUrl;
  // An empty override counts as unset and keeps the hosted endpoint. Any other value must parse
  // and name a loopback host, because the key and the pictures are sent to whatever stands here.
  if (const auto over = env("KINEMORA_VLM_BASE_URL"); over && !over->empty()) {
    const auto parts = net::parse_http_url(*over);
    if (!parts || !net::is_loopback_host(parts->host))
      throw VlmSettingError("KINEMORA_VLM_BASE_URL may only name the loopback interface");
    // call_tool appends a path that begins with a slash, so trailing slashes are removed to avoid
    // a doubled one.
    s.base_url = *over;
    while (!s.base_url.empty() && s.base_url.back() == '/') s.base_url.pop_back();
  }
  return s;
}

// Leaves the base URL unchecked, so the client's constructor can still throw after a true answer;
// run_vlm_assist turns that into a failure report.
bool vlm_opted_in(const OptIn& opt_in) noexcept {
  try {
    load_dotenv();
    return opted_in_now(opt_in);
  } catch (...) {
    return false;  // an unreadable ".env" opts nobody in
  }
}

// The settings are initialised first, which loads the ".env", so the key read in the body can come
// from there too.
MessagesClient::MessagesClient(const OptIn& opt_in) : settings_(read_vlm_settings(opt_in)) {
  if (!settings_.opted_in)
    throw VlmSettingError(std::string("the Messages API is not enabled (") + opt_in.variable + "=1 and ANTHROPIC_API_KEY)");
  key_ = read_key();
  check_key(key_);
}

// Takes the endpoint from the settings but does not test `opted_in`, and the model given here
// replaces the one the environment named.
MessagesClient::MessagesClient(std::string key, std::string default_model)
    : settings_(read_vlm_settings()), key_(std::move(key)) {
  check_key(key_);
  settings_.default_model = std::move(default_model);
}

// Goes through the same two builders as call_report_joints, so equal arguments give the same body
// as the one sent.
Json MessagesClient::request_body(const std::string& user_text, const std::vector<PngBytes>& images,
                                  const std::optional<std::string>& model, int max_tokens) const {
  return tool_request_body(report_joints_call(user_text, images, model, max_tokens));
}

Json MessagesClient::tool_request_body(const ToolCall& call) const {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = call.content;
  // Naming the tool in the choice makes the model answer through it instead of in free text.
  Json choice = Json::object();
  choice["type"] = "tool";
  choice["name"] = call.tool.value("name", std::string());

  Json body = Json::object();
  body["model"] = call.model && !call.model->empty() ? *call.model : settings_.default_model;
  body["max_tokens"] = call.max_tokens;
  if (!call.system.is_null()) body["system"] = call.system;  // a call without a system prompt sends none
  body["tools"] = Json::array({call.tool});
  body["tool_choice"] = std::move(choice);
  body["messages"] = Json::array({std::move(message)});
  return body;
}

std::optional<Json> MessagesClient::call_report_joints(const std::string& user_text,
                                                       const std::vector<PngBytes>& images,
                                                       const std::optional<std::string>& model, int max_tokens,
                                                       SentRecord* sent) const {
  // No retry: the assist reports "no tool result" whatever went wrong.
  const std::optional<Json> input = call_tool(report_joints_call(user_text, images, model, max_tokens), sent).input;
  // Filled in after the exchange whether or not it succeeded. The size is that of the PNG files:
  // 3000 bytes count as 3000, though they take 4000 characters as base64.
  if (sent) {
    sent->images = static_cast<int>(images.size());
    sent->image_bytes = 0;
    for (const auto& png : images) sent->image_bytes += png.size();
  }
  return input;
}

// Leaves three outcomes to tell apart: an input, a failure reason, or neither when the reply was
// read but held no usable tool block.
ToolCallResult MessagesClient::call_tool(const ToolCall& call, SentRecord* sent) const {
  const std::string tool_name = call.tool.value("name", std::string());
  net::HttpRequest req;
  req.method = "POST";
  req.url = settings_.base_url + "/v1/messages";
  req.headers = {{"x-api-key", key_}, {"anthropic-version", kApiVersion}, {"content-type", "application/json"}};
  req.body = dump_json(tool_request_body(call), JsonStyle::Compact);
  // Recorded before the exchange, so the host is known even when the connection fails. The picture
  // fields are left to the caller.
  if (sent) {
    const auto parts = net::parse_http_url(settings_.base_url);
    sent->host = parts ? parts->host : std::string();
  }
  net::HttpOptions opts;
  opts.connect_timeout_ms = 10'000;
  opts.timeout_ms = 120'000;
  // 4 << 20 is 4,194,304 bytes, the most that is accepted as a reply.
  opts.max_response_bytes = 4u << 20;
  net::HttpResponse res;
  try {
    res = net::http_exchange(req, opts);
  } catch (const net::HttpError& e) {
    return {std::nullopt, one_line(e.what())};
  }
  // Redirects are not followed, so a 3xx status ends here as a failure as well.
  if (res.status < 200 || res.status >= 300) {
    const std::string type = error_type_of(res.body);
    return {std::nullopt, "the Messages API answered HTTP " + std::to_string(res.status) +
                              (type.empty() ? std::string() : " (" + type + ")")};
  }
  Json reply;
  try {
    reply = parse_json(res.body);
  } catch (const JsonParseError&) {
    return {std::nullopt, "the Messages API reply is not JSON"};
  }
  if (!reply.is_object() || !reply.contains("content") || !reply["content"].is_array())
    return {std::nullopt, "the Messages API reply holds no content list"};
  // The model may put text blocks ahead of the tool call; blocks without both a type and a name
  // are passed over.
  for (const auto& block : reply["content"]) {
    if (!block.is_object()) continue;
    const auto type = block.find("type");
    const auto name = block.find("name");
    if (type == block.end() || name == block.end()) continue;
    if (*type == "tool_use" && *name == tool_name) {
      const auto input = block.find("input");
      if (input != block.end() && input->is_object()) return {*input, {}};
      // The first block naming the tool decides: if its input is missing or no object, the search
      // stops without looking at later blocks.
      return {};
    }
  }
  return {};
}

}  // namespace kinemora::vlm
