#pragma once
// What the job route groups share: typed query parameters (booleans read as
// the service's clients send them, 422 with a validation detail otherwise),
// multipart fields, the job lookup that answers 404, a job's public record
// as the answer, file answers, and the translation of a job action's
// failures into HTTP answers.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kinemora/service/job.hpp"
#include "kinemora/web/app.hpp"

namespace kinemora::web {

inline constexpr const char* kUnknownJob = "Unknown job id.";

// "1", "true", "t", "yes", "y", "on" and "0", "false", "f", "no", "n", "off"
// in any letter case; anything else is 422 "bool_parsing".
bool query_bool(const RouteRequest& request, const std::string& name, bool fallback);
std::optional<bool> query_optional_bool(const RouteRequest& request, const std::string& name);
// A finite number; 422 "float_parsing" otherwise.
double query_number(const RouteRequest& request, const std::string& name, double fallback);
std::optional<std::string> query_optional_text(const RouteRequest& request, const std::string& name);

// A multipart part by name; 422 "missing" when the request has none.
const httplib::MultipartFormData& form_part(const RouteRequest& request, const std::string& name);
// A multipart text field, or `fallback` when absent.
std::string form_text(const RouteRequest& request, const std::string& name, const std::string& fallback);
// The part's file name (`fallback` when the client gave none) once the
// upload guard has passed the part's bytes under it; 400 with the store's
// reason for a name it cannot keep (a NUL or other control character, a
// final component longer than 255 bytes or naming no file).
std::string guarded_upload_name(const httplib::MultipartFormData& part, const std::string& fallback);

// An Onshape document URL the service may fetch: https, the configured
// service host (ONSHAPE_API's, else the public one), document, workspace /
// version / microversion and element ids of 24 hex digits.
bool is_onshape_document_url(const std::string& url);

// The job, or 404 "Unknown job id.".
service::JobPtr known_job(AppContext& app, const std::string& job_id);
void job_response(httplib::Response& response, const service::JobPtr& job);

// A file's bytes as the answer with `media_type`; with a download name the
// answer is an attachment of that name.
void file_response(httplib::Response& response, std::string bytes, const std::string& media_type,
                   const std::optional<std::string>& download_name = std::nullopt);

// How one route answers the failures of its job action.
struct ActionFailures {
  int invalid_status = 409;  // a refused request (InvalidJobActionError)
  std::string prefix;        // before the message of any other failure; empty: other failures are not caught
};

// Runs `action`. A NotFoundError answers 404 and a JobConflictError 409 with
// their messages; an InvalidJobActionError `invalid_status`; another
// KinemoraError keeps its own status, its message behind the prefix; any
// other failure answers 400 with the prefix, or passes on without one.
void run_action(const ActionFailures& failures, const std::function<void()>& action);

}  // namespace kinemora::web
