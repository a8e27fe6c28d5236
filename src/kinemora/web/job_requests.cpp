/*
 * Turns raw request data into checked values, and service failures into HTTP answers, for the job
 * routes. A query or form reader returns the value, a fallback or an empty optional, or throws the
 * error that ends the request. guarded_upload_name and known_job check the upload and the job id
 * before the store is asked to work on them. Edits run inside run_action, which translates what
 * they throw, and job_response or file_response writes the result. Nothing here keeps state
 * between calls.
 */
#include "kinemora/web/job_requests.hpp"

#include <cmath>

#include "kinemora/number_lists.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/text.hpp"
#include "kinemora/web/upload_guard.hpp"

namespace kinemora::web {

namespace {

// Takes the text by value so it can be lowered in place: "Yes" becomes "yes" and matches. Nothing
// is trimmed, so " true" and an empty text match no word and come back as nullopt.
std::optional<bool> bool_of(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* yes : {"1", "true", "t", "yes", "y", "on"})
    if (text == yes) return true;
  for (const char* no : {"0", "false", "f", "no", "n", "off"})
    if (text == no) return false;
  return std::nullopt;
}

}  // namespace

std::optional<bool> query_optional_bool(const RouteRequest& request, const std::string& name) {
  if (!request.http().has_param(name)) return std::nullopt;
  const std::string raw = request.http().get_param_value(name);
  const auto value = bool_of(raw);
  if (!value)
    throw validation_error("query", name, "bool_parsing", "Input should be a valid boolean, unable to interpret input",
                           raw);
  return value;
}

bool query_bool(const RouteRequest& request, const std::string& name, bool fallback) {
  // The fallback covers just an absent parameter: `?simplify=` is present with an empty value, so
  // it has already thrown 422.
  return query_optional_bool(request, name).value_or(fallback);
}

double query_number(const RouteRequest& request, const std::string& name, double fallback) {
  if (!request.http().has_param(name)) return fallback;
  const std::string raw = request.http().get_param_value(name);
  const auto value = optional_float(std::string_view(strip_ascii_whitespace(raw)));
  // Finiteness is tested apart from parsing, so an infinity or NaN is refused even if the parser
  // accepts it.
  if (!value || !std::isfinite(*value))
    throw validation_error("query", name, "float_parsing", "Input should be a valid number, unable to parse string as a number",
                           raw);
  return *value;
}

std::optional<std::string> query_optional_text(const RouteRequest& request, const std::string& name) {
  if (!request.http().has_param(name)) return std::nullopt;
  return request.http().get_param_value(name);
}

const httplib::MultipartFormData& form_part(const RouteRequest& request, const std::string& name) {
  const auto& files = request.http().files;
  const auto it = files.find(name);
  if (it == files.end()) throw validation_error("body", name, "missing", "Field required");
  // The reference points into the request, so it is valid no longer than the request itself.
  return it->second;
}

std::string form_text(const RouteRequest& request, const std::string& name, const std::string& fallback) {
  const auto& files = request.http().files;
  const auto it = files.find(name);
  return it == files.end() ? fallback : it->second.content;
}

std::string guarded_upload_name(const httplib::MultipartFormData& part, const std::string& fallback) {
  std::string name = part.filename.empty() ? fallback : part.filename;
  // A name the store cannot keep is the client's mistake, told before the
  // content checks.
  try {
    // Called for its exception alone; any result is dropped, and the caller gets the name as the
    // client sent it.
    service::upload_name(name);
  } catch (const std::invalid_argument& e) {
    throw HttpError(400, e.what());
  }
  guard_upload(name, part.content);
  return name;
}

service::JobPtr known_job(AppContext& app, const std::string& job_id) {
  auto job = app.store->get(job_id);
  if (!job) throw HttpError(404, kUnknownJob);
  return job;
}

void job_response(httplib::Response& response, const service::JobPtr& job) {
  json_response(response, job->public_dict());
}

void file_response(httplib::Response& response, std::string bytes, const std::string& media_type,
                   const std::optional<std::string>& download_name) {
  response.set_content(std::move(bytes), media_type);
  if (download_name) {
    // The names are the job's own output names; quotes and backslashes are
    // still escaped so a robot name cannot break the header.
    std::string quoted;
    for (const char c : *download_name) {
      if (c == '"' || c == '\\') quoted += '\\';
      // Bytes below 0x20 are dropped, among them CR and LF, which would end the header line early.
      // The name a"b followed by a newline becomes a\"b.
      if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
  }
}

// The first matching handler wins, so the specific types stand ahead of KinemoraError and
// std::exception. HttpError comes first and is rethrown untouched, which lets an action throw its
// own 404 or 422.
void run_action(const ActionFailures& failures, const std::function<void()>& action) {
  try {
    action();
  } catch (const HttpError&) {
    throw;
  } catch (const service::NotFoundError& e) {
    throw HttpError(404, e.message());
  } catch (const service::JobConflictError& e) {
    throw HttpError(409, e.message());
  } catch (const service::InvalidJobActionError& e) {
    throw HttpError(failures.invalid_status, e.message());
  } catch (const KinemoraError& e) {
    throw HttpError(e.http_status(), failures.prefix + e.message());
  } catch (const std::exception& e) {
    // A bare throw keeps the original exception's type for the caller.
    if (failures.prefix.empty()) throw;
    throw HttpError(400, failures.prefix + e.what());
  }
}

}  // namespace kinemora::web
