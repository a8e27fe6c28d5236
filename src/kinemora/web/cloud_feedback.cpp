// End-of-conversion feedback and the capture of a job's human corrections,
// both written to the cloud backend's durable store: the per-job corrections
// log lives on the host's disk, which a hosted deployment may lose.
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kinemora/sha1.hpp"
#include "kinemora/text.hpp"
#include "kinemora/web/cloud.hpp"

namespace kinemora::web {
namespace {

// The limit counts code points, not bytes, so a stored message can take up to 16000 bytes of
// UTF-8.
constexpr std::size_t kFeedbackMaxCharacters = 4000;

// Another type counts as absent and is not refused: a job_id of 42 is stored as none.
std::optional<std::string> text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// An empty header counts as a missing one, so callers have a single case to test.
std::optional<std::string> header_text(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  std::string value = request.get_header_value(name);
  if (value.empty()) return std::nullopt;
  return value;
}

// The first `limit` characters (code points) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
  // Characters are counted at their first byte, so the cut never splits one. With limit 2, "aéb"
  // (4 bytes) reaches count 2 after the two bytes of "é"; at "b", index 3, the result is the first
  // 3 bytes, "aé".
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// A whole number from a JSON number (truncated toward zero), decimal text
// with blanks around it, or a boolean; none for anything else. Clamped to 1..5.
std::optional<int> rating_of(const Json& raw) {
  double value = 0.0;
  // A boolean is no number to the JSON type, hence a branch of its own. False gives 0, which the
  // clamp lifts to 1.
  if (raw.is_boolean()) {
    value = raw.get<bool>() ? 1.0 : 0.0;
  } else if (raw.is_number()) {
    // Truncation comes before the clamp: 4.9 gives 4, while 0.4 gives 0 and then 1.
    value = std::trunc(raw.get<double>());
    if (!std::isfinite(value)) return std::nullopt;
  } else if (raw.is_string()) {
    const std::string text = strip_ascii_whitespace(raw.get<std::string>());
    std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Empty text and a sign without digits end here, so std::stod below has at least one digit to
    // read.
    if (digits == text.size()) return std::nullopt;
    for (std::size_t i = digits; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // The length test also keeps std::stod from throwing on text too large for a double.
    const bool negative = text[0] == '-';
    // Anything longer than a few digits is out of range either way.
    value = text.size() - digits > 6 ? (negative ? -1e6 : 1e6) : std::stod(text);
  } else {
    return std::nullopt;
  }
  // The clamp works on the double, before the cast: converting a value such as 1e300 to int
  // directly would be undefined.
  return static_cast<int>(std::clamp(value, 1.0, 5.0));
}

// Without a signed-in user the device id alone may still tell where the signal comes from.
CloudIdentity identity_of(const CloudUser* user, const std::optional<std::string>& device) {
  CloudIdentity who;
  if (user) {
    who.user_id = user->id;
    who.org_id = user->org_id;
  }
  who.device_id = device;
  return who;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }

// The body is checked before the token is looked up or anything is stored, so a refused request
// leaves no trace in the backend.
void submit_feedback(CloudBackend& backend, const RouteRequest& request, httplib::Response& response) {
  const Json body = request.json_object_body();
  // A missing key and an explicit null look the same from here on.
  const auto get = [&](const char* key) { return body.contains(key) ? body.at(key) : Json(nullptr); };
  const Json raw_rating = get("rating");
  const Json raw_message = get("message");
  if (json_truthy(raw_message) && !raw_message.is_string())
    throw validation_error("body", "message", "string_type", "Input should be a valid string", raw_message);
  const std::string note = json_truthy(raw_message) ? strip_utf8(raw_message.get<std::string>()) : std::string();
  // This tests the rating as sent, not as parsed: the text "abc" passes and is recorded as no
  // rating.
  if (raw_rating.is_null() && note.empty()) throw HttpError(422, "Add a rating or a short note.");

  std::optional<CloudUser> user;
  if (auto authorization = header_text(request.http(), "authorization")) {
    // The seven characters compared are the scheme name and its space, in any letter case. Another
    // scheme, an empty token or one the backend does not accept leaves `user` empty, and the
    // feedback is taken as anonymous.
    if (ascii_lower(authorization->substr(0, 7)) == "bearer ") {
      const std::string token = strip_ascii_whitespace(authorization->substr(authorization->find(' ') + 1));
      if (!token.empty()) user = backend.user_for_token(token);
    }
  }

  FeedbackRecord record;
  record.who = identity_of(user ? &*user : nullptr, header_text(request.http(), "x-device-id"));
  record.job_id = text_of(get("job_id"));
  // The address comes from the account alone; one sent in the body is not read.
  record.email = user ? user->email : std::nullopt;
  record.rating = rating_of(raw_rating);
  record.message = first_characters(note, kFeedbackMaxCharacters);
  // The record is handed over first, so a failure in the event or the corrections comes after the
  // feedback itself has reached the backend.
  backend.add_feedback(record);

  Json payload = Json::object();
  payload["rating"] = optional_json(record.rating);
  payload["message"] = record.message;
  backend.record_event("feedback", payload, record.job_id, record.who);

  // Stays 0 in the answer when "bad_joints" is missing, empty or no array.
  long long captured = 0;
  const Json bad_joints = get("bad_joints");
  if (bad_joints.is_array() && !bad_joints.empty()) {
    // No job is looked up on this path, so the source input stays unknown and the robot name is
    // whatever the body held.
    CorrectionOrigin origin{record.who, record.job_id, get("robot_name"), std::nullopt};
    captured = backend.record_corrections(backend.feedback_to_corrections(bad_joints), origin);
  }
  json_response(response, Json{{"status", "received"}, {"captured_joints", captured}});
}

}  // namespace

std::string new_signing_secret() {
  unsigned char bytes[48];
  // RAND_bytes reports success with 1 only; on any other result the buffer must not become a key.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("cannot draw a signing secret");
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;  // 48 bytes give 64 characters and no padding
}

void add_feedback_route(RouteTable& routes, CloudBackend& backend) {
  // The handler keeps a reference, so the backend must outlive the route table.
  routes.add({"POST", "/cloud/feedback", 201,
              [&backend](const RouteRequest& request, httplib::Response& response) {
                submit_feedback(backend, request, response);
              }});
}

void capture_corrections(CloudBackend* backend, const service::Job& job) {
  if (backend == nullptr) return;
  // `corrections` below refers into this snapshot, which therefore has to live until the backend
  // call returns.
  const service::JobFields f = job.snapshot();
  if (!f.result || !f.result->is_object() || !f.result->contains("corrections")) return;
  const Json& corrections = f.result->at("corrections");
  if (!json_truthy(corrections)) return;
  // A meta value that is missing or not text becomes an unknown identity field.
  const auto meta = [&](const char* key) {
    return f.meta.is_object() && f.meta.contains(key) ? text_of(f.meta.at(key)) : std::nullopt;
  };
  CorrectionOrigin origin;
  origin.who = {meta("user_id"), meta("org_id"), meta("device_id")};
  origin.job_id = f.id;
  origin.robot_name = optional_json(f.robot_name);
  origin.source_input = f.filename;
  backend->record_corrections(corrections, origin);
}

}  // namespace kinemora::web
