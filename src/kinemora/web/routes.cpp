/*
 * Turns path patterns into regular expressions, finds the route for a request and reads the
 * request's parameters and body for the handler. RouteTable compiles a pattern once, when the
 * route is added, and match later walks the routes in that same order. The captured texts become
 * the parameters a RouteRequest serves. Bad input leaves the readers as an HttpError built by
 * validation_error, so handlers need no error returns of their own.
 */
#include "kinemora/web/routes.hpp"

#include <algorithm>
#include <charconv>

#include "kinemora/text.hpp"

namespace kinemora::web {

// The base class is built first, so detail is still intact when the what() text is taken from it;
// only afterwards is it moved into detail_. Text is used as it stands, other JSON is dumped.
HttpError::HttpError(int status, Json detail, httplib::Headers headers)
    : std::runtime_error(detail.is_string() ? detail.get<std::string>() : detail.dump()),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

// The detail is a list even for one fault. A bad "k" in the query gets the loc ["query", "k"].
HttpError validation_error(std::string_view where, std::string_view name, std::string_view type,
                           std::string_view message, const Json& input) {
  Json item = Json::object();
  item["type"] = type;
  item["loc"] = Json::array({where, name});
  item["msg"] = message;
  item["input"] = input;
  return HttpError(422, Json::array({item}));
}

RouteRequest::RouteRequest(const httplib::Request& http, std::map<std::string, std::string> params)
    : http_(http), params_(std::move(params)) {}

const std::string& RouteRequest::param(const std::string& name) const {
  // Static, because the function returns a reference and needs an empty string that outlives the
  // call.
  static const std::string empty;
  const auto it = params_.find(name);
  return it == params_.end() ? empty : it->second;
}

std::string RouteRequest::query_text(const std::string& name, const std::optional<std::string>& fallback) const {
  // Presence decides, not content: "name=" returns the empty text and not the fallback.
  if (http_.has_param(name)) return http_.get_param_value(name);
  if (!fallback) throw validation_error("query", name, "missing", "Field required");
  return *fallback;
}

long long RouteRequest::query_integer(const std::string& name, long long fallback) const {
  if (!http_.has_param(name)) return fallback;
  const std::string raw = http_.get_param_value(name);
  const std::string text = strip_ascii_whitespace(raw);
  long long value = 0;
  // from_chars accepts a minus sign but no plus, so a leading plus is stepped over here.
  const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // The number must use up the whole text: " +7 " gives 7, while "12a" stops at the "a" and is
  // refused, as is a value too large for long long. The refusal echoes the raw text, spaces
  // included.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw validation_error("query", name, "int_parsing",
                           "Input should be a valid integer, unable to parse string as an integer", raw);
  return value;
}

Json RouteRequest::json_object_body() const {
  if (http_.body.empty()) throw validation_error("body", "", "missing", "Field required");
  Json body;
  try {
    body = parse_json(http_.body);
  } catch (const std::exception&) {
    throw validation_error("body", "", "json_invalid", "JSON decode error");
  }
  if (!body.is_object()) throw validation_error("body", "", "model_attributes_type", "Input should be an object", body);
  return body;
}

void json_response(httplib::Response& response, const Json& body, std::optional<int> status) {
  if (status) response.status = *status;
  response.set_content(dump_json(body, JsonStyle::Compact), "application/json");
}

// Example: "/jobs/{job_id}/files/{path:path}" compiles to "^/jobs/([^/]+)/files/(.+)$" with the
// names job_id and path. Everything that can reject a pattern comes before the two push_backs, so
// a refused route leaves the table as it was.
void RouteTable::add(Route route) {
  if (route.pattern.empty() || route.pattern[0] != '/')
    throw std::invalid_argument("route pattern must start with '/': " + route.pattern);
  Compiled compiled;
  std::string regex = "^";
  std::size_t at = 0;
  // Refers into route, so it must not be used once route is moved into routes_ below.
  const std::string& p = route.pattern;
  while (at < p.size()) {
    const std::size_t open = p.find('{', at);
    const std::size_t stop = open == std::string::npos ? p.size() : open;
    for (std::size_t i = at; i < stop; ++i) {
      const char c = p[i];
      // Literal text is escaped so that a dot in a pattern matches only a dot.
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) regex += '\\';
      regex += c;
    }
    if (open == std::string::npos) break;
    const std::size_t close = p.find('}', open);
    if (close == std::string::npos) throw std::invalid_argument("unclosed '{' in route pattern " + p);
    std::string name = p.substr(open + 1, close - open - 1);
    const bool rest = name.size() > 5 && name.ends_with(":path");
    if (rest) name.resize(name.size() - 5);
    if (name.empty()) throw std::invalid_argument("unnamed parameter in route pattern " + p);
    regex += rest ? "(.+)" : "([^/]+)";
    compiled.names.push_back(std::move(name));
    at = close + 1;
  }
  regex += "$";
  compiled.regex = std::regex(regex);
  // routes_ and compiled_ are parallel: match uses one index for both, so they must grow together.
  routes_.push_back(std::move(route));
  compiled_.push_back(std::move(compiled));
}

RouteTable::Match RouteTable::match(std::string_view method, std::string_view path) const {
  Match found;
  const std::string wanted = method == "HEAD" ? "GET" : std::string(method);
  // The match results hold iterators into this string, so it has to live until the parameters are
  // copied out.
  const std::string subject(path);
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(subject, m, compiled_[i].regex)) continue;
    // A wrong method does not end the search, since a later route may have the same path with the
    // wanted one. PUT on a path with GET and POST routes collects GET, HEAD and POST.
    if (routes_[i].method != wanted) {
      found.path_known = true;
      const auto add = [&found](const std::string& m) {
        if (std::find(found.allowed.begin(), found.allowed.end(), m) == found.allowed.end()) found.allowed.push_back(m);
      };
      add(routes_[i].method);
      if (routes_[i].method == "GET") add("HEAD");
      continue;
    }
    // The pointer leads into routes_, so a later add can invalidate it. path_known and allowed may
    // already be filled from earlier routes, so callers must look at route first.
    found.route = &routes_[i];
    // Group 0 is the whole path, so name k belongs to group k + 1.
    for (std::size_t k = 0; k < compiled_[i].names.size(); ++k) found.params[compiled_[i].names[k]] = m[k + 1].str();
    return found;
  }
  return found;
}

}  // namespace kinemora::web
