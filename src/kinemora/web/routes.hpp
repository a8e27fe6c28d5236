#pragma once
// The route seam of the web application: a route is a method, a path pattern,
// a success status, a body cap and a handler; a RouteTable keeps them in
// registration order, and the application dispatches a request to the first
// route whose method and pattern match.
//
// Patterns are written as the paths clients see: "/jobs/{job_id}/ik". A
// "{name}" segment matches one non-empty path segment and "{name:path}" the
// rest of the path, slashes included; the matched texts (of the path as the
// server decoded it) are the request's path parameters; a HEAD request is
// matched against the GET routes. Query parameters are read through
// RouteRequest; a missing or ill-typed one is refused with 422 and a
// validation detail ({"detail": [{"type", "loc", "msg", "input"}]}) before
// the handler goes on.
//
// A handler fills the response (json_response for the usual answer) or throws
// HttpError; the application turns HttpError into {"detail": ...} with its
// status. Anything else a handler throws becomes 500
// {"detail": "Internal Server Error"}, with the error logged, never shown.
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/web/http.hpp"

#include "kinemora/json.hpp"

namespace kinemora::web {

// Request bodies: uploads may carry a model file; every other route reads a
// small JSON body at most.
inline constexpr std::size_t kUploadBodyMaxBytes = 110u * 1024u * 1024u;
inline constexpr std::size_t kJsonBodyMaxBytes = 10u * 1024u * 1024u;
enum class BodyCap { Json, Upload };

// An answer other than success: its status, its "detail" (text or a
// validation list) and extra headers.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, Json detail, httplib::Headers headers = {});
  int status() const noexcept { return status_; }
  const Json& detail() const noexcept { return detail_; }
  const httplib::Headers& headers() const noexcept { return headers_; }

 private:
  int status_;
  Json detail_;
  httplib::Headers headers_;
};

// A 422 validation refusal of one parameter: `where` is "query", "path" or
// "body", `type` and `message` the kind of fault ("missing", "Field required").
HttpError validation_error(std::string_view where, std::string_view name, std::string_view type,
                           std::string_view message, const Json& input = nullptr);

class RouteRequest {
 public:
  RouteRequest(const httplib::Request& http, std::map<std::string, std::string> params);

  const httplib::Request& http() const noexcept { return http_; }
  // A path parameter by its pattern name ("" when the pattern has none).
  const std::string& param(const std::string& name) const;
  // Query parameters: absent gives the default; `query_text` without a default
  // refuses an absent parameter; `query_integer` refuses text that is not a
  // whole number.
  std::string query_text(const std::string& name, const std::optional<std::string>& fallback = std::nullopt) const;
  long long query_integer(const std::string& name, long long fallback) const;
  // The body as a JSON object; 422 when it is missing or is not one.
  Json json_object_body() const;

 private:
  const httplib::Request& http_;
  std::map<std::string, std::string> params_;
};

using RouteHandler = std::function<void(const RouteRequest& request, httplib::Response& response)>;

struct Route {
  std::string method;   // "GET", "POST", ...
  std::string pattern;  // "/jobs/{job_id}/ik"
  int status = 200;     // the success status json_response answers with
  RouteHandler handler;
  BodyCap body = BodyCap::Json;
};

// Writes `body` as the JSON answer; the status stays the route's unless given.
void json_response(httplib::Response& response, const Json& body, std::optional<int> status = std::nullopt);

class RouteTable {
 public:
  // Adds a route after the ones already there; std::invalid_argument for a
  // malformed pattern.
  void add(Route route);

  struct Match {
    const Route* route = nullptr;  // null: no route has this path
    bool path_known = false;       // a route of another method has it
    // Those methods, in route order, each once (GET with HEAD after it): the
    // Allow header of the 405 answer.
    std::vector<std::string> allowed;
    std::map<std::string, std::string> params;
  };
  Match match(std::string_view method, std::string_view path) const;

  const std::vector<Route>& routes() const noexcept { return routes_; }

 private:
  struct Compiled {
    std::regex regex;
    std::vector<std::string> names;
  };
  std::vector<Route> routes_;
  std::vector<Compiled> compiled_;
};

}  // namespace kinemora::web
