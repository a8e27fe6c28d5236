/*
 * Assembles the web application and answers its requests. create_app fills one shared context and
 * a route table, and App connects both to the HTTP server; bind has to succeed before listen. Each
 * request meets guard before its body is read, and guard either answers it or lets it through to
 * handle, which runs the matching route or serves a static file and turns exceptions into JSON
 * errors. finish adds the cross-origin headers last, because the error paths clear what was set
 * before. Handler threads share the context and the routes.
 */
#include "kinemora/web/app.hpp"

#include <charconv>
#include <iostream>
#include <stdexcept>

#include "kinemora/data_dir.hpp"
#include "kinemora/dotenv.hpp"
#include "kinemora/text.hpp"
#include "kinemora/web/bounded_pool.hpp"
#include "kinemora/web/static_files.hpp"

namespace kinemora::web {

// The route list is expanded twice, here into declarations and in create_app into calls, so its
// header must stay free of an include guard. Each id in the list needs a matching add_<id>_routes
// function, or the link fails.
#define KINEMORA_WEB_ROUTES(id) void add_##id##_routes(RouteTable& routes, AppContext& app);
#include "kinemora/web/route_list.hpp"
#undef KINEMORA_WEB_ROUTES

namespace {

constexpr const char* kRetryAfter = "Retry-After";
constexpr const char* kBusyDetail = "Server busy. Retry shortly.";
constexpr const char* kBodyBusyDetail = "Too many uploads from this client at once. Retry shortly.";

void refuse(httplib::Response& response, int status, const Json& detail) {
  json_response(response, Json{{"detail", detail}}, status);
}

// The host name of a Host header: "name", "name:port", "[v6]" or "[v6]:port".
std::string host_name(const std::string& header) {
  if (!header.empty() && header.front() == '[') {
    // "[::1]:8000" gives "::1", without the brackets. A header with no closing bracket comes back
    // whole and then fails the loopback test.
    const auto close = header.find(']');
    return close == std::string::npos ? header : header.substr(1, close - 1);
  }
  const auto colon = header.find(':');
  // A single colon separates a port, so "localhost:8000" gives "localhost". A second colon marks a
  // bare IPv6 address such as "::1", which must not be cut.
  if (colon != std::string::npos && header.find(':', colon + 1) == std::string::npos) return header.substr(0, colon);
  return header;
}

void default_log(service::LogLevel level, const std::string&, const std::string& message) {
  std::cerr << (level == service::LogLevel::Error ? "[ERROR] " : "[WARNING] ") << message << std::endl;
}

// The text of a status the server library answers by itself.
const char* reason_of(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request body too large.";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    default: return status >= 500 ? "Internal Server Error" : "Error";
  }
}

// The database URL without the credentials it may carry ("user:pass@").
std::string without_credentials(const std::string& url) {
  const auto scheme = url.find("://");
  const auto at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme == std::string::npos || at == std::string::npos) return url;
  const auto slash = url.find('/', scheme + 3);
  if (slash != std::string::npos && slash < at) return url;
  return url.substr(0, scheme + 3) + "***@" + url.substr(at + 1);
}

void set_up_cloud(AppContext& app, RouteTable& routes, const std::shared_ptr<CloudBackend>& backend) {
  if (!backend)
    throw std::runtime_error(
        "cloud mode is on (KINEMORA_CLOUD=1) but this build has no cloud backend; unset KINEMORA_CLOUD to serve "
        "locally");
  app.cloud = backend;
  backend->add_routes(routes);
  const std::string url = backend->database_url();
  try {
    backend->install_signing_secret(new_signing_secret);
  } catch (...) {
    // the backend keeps whatever secret it has; the ephemeral test below tells
  }
  if (backend->secret_is_ephemeral())
    app.log(service::LogLevel::Warning, kCloudLogger,
            "JWT secret is EPHEMERAL (no JWT_SECRET env + no persisted setting): session tokens will NOT survive a "
            "redeploy. Set JWT_SECRET in prod.");
  // Decided by the prefix of the URL alone, wherever the SQLite file lies.
  app.db_ephemeral = url.starts_with("sqlite");
  if (*app.db_ephemeral)
    app.log(service::LogLevel::Warning, kCloudLogger, "CLOUD MODE on EPHEMERAL SQLite (" + without_credentials(url) +
                              "): accounts/jobs will NOT survive a restart/redeploy. Set DATABASE_URL to a managed "
                              "Postgres in prod.");
  add_feedback_route(routes, *backend);
}

}  // namespace

// Serves two callers: bind passes the address to listen on, guard the name from a Host header.
// Names are compared as text and not resolved.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]" || host.ends_with(".localhost")) return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t at = 0;
  // The bound is inclusive so that an empty last part is still examined: "127.0.0." fails at its
  // fourth part. "127.0.0.1.example.com" fails at "example", which has no digits, and "127.1"
  // fails the count of four.
  while (at <= host.size()) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    int value = -1;
    const auto [end, ec] = std::from_chars(host.data() + at, host.data() + dot, value);
    if (ec != std::errc() || end != host.data() + dot || value < 0 || value > 255) return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

App::App(std::shared_ptr<AppContext> context, RouteTable routes, const AppOptions& options)
    : context_(std::move(context)),
      routes_(std::move(routes)),
      server_(options.handler_threads, options.waiting_connections, options.connections) {
  // The library takes one limit for all routes; the smaller allowance of a JSON route is applied
  // in guard and handle.
  server_.set_payload_max_length(kUploadBodyMaxBytes);
  // One request per connection: a kept-alive connection would hold a handler
  // thread while idle, and a refused request's unread body would be taken
  // for the next request.
  server_.set_keep_alive_max_count(1);
  // The handlers capture `this`, so the App must stay at one address for as long as the server
  // runs.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return guard(request, response) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
  });
  // One catch-all pattern per method leaves the matching to routes_. The library sends HEAD
  // requests to the Get handlers, which is why handle also looks for HEAD.
  const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_.Get(".*", dispatch);
  server_.Post(".*", dispatch);
  server_.Put(".*", dispatch);
  server_.Patch(".*", dispatch);
  server_.Delete(".*", dispatch);
  server_.Options(".*", dispatch);
  // A failure outside a route's handler (a guard's): logged, never shown.
  server_.set_exception_handler([this](const httplib::Request& request, httplib::Response& response,
                                       std::exception_ptr error) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    fail(request, response, what);
    finish(request, response);
  });
  // Answers the server library makes itself (a malformed request, a body
  // over the payload limit) get the JSON form and the cross-origin headers.
  server_.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
    // The library also calls this for error statuses set by guard and handle; the test for an
    // empty body keeps the answers they wrote.
    if (response.body.empty()) json_response(response, Json{{"detail", reason_of(response.status)}});
    finish(request, response);
  });
}

App::~App() { stop(); }

int App::bind(const std::string& host, int port) {
  // guard reads this flag on the handler threads, so it is set before listening starts. It
  // switches on the Host check, which would refuse ordinary names on a public bind.
  loopback_bind_ = is_loopback_host(host);
  if (!loopback_bind_)
    context_->log(service::LogLevel::Warning, kWebLogger,
                  "serving on " + host +
                      ": the web app is reachable from other machines and has no login of its own; bind 127.0.0.1 "
                      "or put it behind an authenticating proxy");
  // Port 0 asks the system for a free port, and the caller learns the number from the return
  // value. bind_to_port answers with a bool, so its failure is mapped to -1 to share the test
  // below.
  const int bound = port == 0 ? server_.bind_to_any_port(host) : (server_.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
  server_.widen_backlog();
  return bound;
}

bool App::listen() { return server_.listen_after_bind(); }

void App::stop() { server_.stop(); }

// The cause goes to the log while the client gets a fixed text. Callers run finish afterwards,
// since clearing the headers here would remove what finish adds.
void App::fail(const httplib::Request& request, httplib::Response& response, const std::string& what) const {
  context_->log(service::LogLevel::Error, kWebLogger, request.method + " " + request.path + " failed: " + what);
  // A handler may have set headers for a download before it threw; they must not describe the JSON
  // error.
  response.headers.clear();
  json_response(response, Json{{"detail", "Internal Server Error"}}, 500);
}

void App::finish(const httplib::Request& request, httplib::Response& response) const {
  // The server library cuts a ranged request's answer to its ranges, but only
  // calls it partial when the handler left the status unset: a 200 here would
  // tell a resuming download that the part is the whole file.
  if (response.status == 200 && !request.ranges.empty()) response.status = 206;
  const std::string origin = request.get_header_value("Origin");
  const CorsRules& cors = context_->config.cors;
  if (origin.empty() || !cors.allows(origin)) return;
  // With "*" the answer is the same for all origins. Otherwise it names the one that asked, and
  // Vary keeps a shared cache from handing that answer to another origin.
  response.set_header("Access-Control-Allow-Origin", cors.any_origin ? "*" : origin);
  if (!cors.any_origin) response.set_header("Vary", "Origin");
}

// Returns true when the response is complete and the request must go no further. begin_body stays
// the last check: it takes a slot that handle gives back, and a request refused after it would not
// reach handle.
bool App::guard(const httplib::Request& request, httplib::Response& response) {
  const auto refused = [&](int status, const Json& detail) {
    refuse(response, status, detail);
    finish(request, response);
    return true;
  };
  if (BoundedPool::overloaded()) {
    response.set_header(kRetryAfter, security::kRetryAfterSeconds);
    return refused(503, kBusyDetail);
  }
  if (loopback_bind_ && request.has_header("Host") && !is_loopback_host(host_name(request.get_header_value("Host"))))
    return refused(400, "Invalid host header.");

  const CorsRules& cors = context_->config.cors;
  // Both headers together mark a browser's preflight. A plain OPTIONS request goes on to handle
  // and the route table.
  if (request.method == "OPTIONS" && request.has_header("Origin") &&
      request.has_header("Access-Control-Request-Method")) {
    const std::string origin = request.get_header_value("Origin");
    if (!cors.allows(origin)) {
      response.status = 400;
      response.set_content("Disallowed CORS origin", "text/plain; charset=utf-8");
      return true;
    }
    response.status = 200;
    response.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    // Echoes the header names the browser asks for, so an allowed origin may send whichever it
    // needs.
    if (request.has_header("Access-Control-Request-Headers"))
      response.set_header("Access-Control-Allow-Headers", request.get_header_value("Access-Control-Request-Headers"));
    response.set_header("Access-Control-Max-Age", "600");
    response.set_content("OK", "text/plain; charset=utf-8");
    finish(request, response);
    return true;
  }

  // Other methods do not spend the client's allowance, and a null limiter means that no rate limit
  // is configured.
  if (request.method == "POST" && context_->limiter) {
    security::RequestView view;
    // An absent header gives nullopt, distinct from a header that is present but empty. The lambda
    // refers to `request`, so the view must not outlive this call.
    view.header = [&request](std::string_view name) -> std::optional<std::string> {
      const std::string key(name);
      if (!request.has_header(key)) return std::nullopt;
      return request.get_header_value(key);
    };
    if (!request.remote_addr.empty()) view.client_host = request.remote_addr;
    if (!context_->limiter->allow(context_->limiter->client_key(view))) {
      response.set_header(kRetryAfter, security::kRetryAfterSeconds);
      return refused(security::kRateLimitedStatus, security::kRateLimitedDetail);
    }
  }

  // A body of no stated length is read until the client closes: a client
  // that waits for the answer instead waited out the read timeout and got a
  // 400 that named nothing. Such a body is refused at once.
  const bool carries_body = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (carries_body && !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding"))
    return refused(411, "Length Required: send the request with a Content-Length header (Content-Length: 0 "
                        "for no body) or with Transfer-Encoding: chunked.");
  const auto match = routes_.match(request.method, request.path);
  // A path that matches no route gets the JSON limit, so a large body sent to an unknown path is
  // refused as well.
  const std::size_t cap =
      match.route && match.route->body == BodyCap::Upload ? kUploadBodyMaxBytes : kJsonBodyMaxBytes;
  if (request.has_header("Content-Length")) {
    const std::string declared = request.get_header_value("Content-Length");
    unsigned long long length = 0;
    const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    // A length equal to the cap passes. A chunked body declares no length, and a value such as
    // "10x" does not parse whole; both go on to begin_body, which is given the same cap.
    if (ec == std::errc() && end == declared.data() + declared.size() && length > cap)
      return refused(413, "Request body too large: the limit is " + std::to_string(cap / (1024 * 1024)) + " MB.");
  }
  if (!GuardedServer::begin_body(request, cap)) {
    response.set_header(kRetryAfter, security::kRetryAfterSeconds);
    return refused(503, kBodyBusyDetail);
  }
  return false;
}

void App::handle(const httplib::Request& request, httplib::Response& response) {
  GuardedServer::end_body();  // read whole: its slot and deadline are done
  // Matched a second time because guard keeps no result; this match also supplies the path
  // parameters.
  const auto match = routes_.match(request.method, request.path);
  if (match.route == nullptr) {
    const bool read = request.method == "GET" || request.method == "HEAD";
    // Routes win over files, since this runs when no route took the request. It comes before the
    // 405, so a GET for a path that has just a POST route can still be served from a file.
    if (read && !context_->static_dir.empty() && serve_static_file(context_->static_dir, request, response)) {
      finish(request, response);
      return;
    }
    json_response(response, Json{{"detail", match.path_known ? "Method Not Allowed" : "Not Found"}},
                  match.path_known ? 405 : 404);
    // A 405 names the methods the resource takes, so a client can correct itself.
    if (match.path_known) {
      std::string allow;
      for (const std::string& method : match.allowed) allow += (allow.empty() ? "" : ", ") + method;
      response.set_header("Allow", allow);
    }
    finish(request, response);
    return;
  }
  const Route& route = *match.route;
  // Set before the handler runs, so that the handler can still replace the route's default status.
  response.status = route.status;
  try {
    // guard could compare only a declared length; a chunked body shows its size once it has been
    // read. The throw is caught below and answered as JSON.
    if (route.body == BodyCap::Json && request.body.size() > kJsonBodyMaxBytes)
      throw HttpError(413, "Request body too large: the limit is " + std::to_string(kJsonBodyMaxBytes / (1024 * 1024)) +
                               " MB.");
    route.handler(RouteRequest(request, match.params), response);
  } catch (const HttpError& e) {
    response.headers.clear();
    for (const auto& [name, value] : e.headers()) response.set_header(name, value);
    json_response(response, Json{{"detail", e.detail()}}, e.status());
  } catch (const std::exception& e) {
    fail(request, response, e.what());
  } catch (...) {
    fail(request, response, "unknown failure");
  }
  finish(request, response);
}

std::shared_ptr<App> create_app(const std::filesystem::path& work_root, int max_workers, std::optional<bool> cloud,
                                AppOptions options) {
  // The routes hold references to this one context: it lives as long as the App.
  auto context = std::make_shared<AppContext>();
  AppContext& app = *context;
  // Comes before read_app_config, so that the settings it loads are there to be read.
  load_dotenv_keys(is_service_setting);
  app.config = read_app_config(work_root, max_workers, cloud);
  // Set before set_up_cloud, which already logs through it.
  app.log = options.log ? options.log : AppLog(default_log);
  app.store = std::make_shared<service::JobStore>(app.config.work_root, app.config.max_workers);
  if (app.config.rate_limit)
    app.limiter = std::make_shared<security::RateLimiter>(*app.config.rate_limit, kRateWindowSeconds);
  RouteTable routes;
  if (app.config.cloud) set_up_cloud(app, routes, options.cloud_backend);
  std::error_code ec;
  // The error_code overload does not throw: a missing or unreadable folder leaves static_dir
  // empty, and handle then serves no files.
  if (const auto folder = data_file("static"); std::filesystem::is_directory(folder, ec)) app.static_dir = folder;
#define KINEMORA_WEB_ROUTES(id) add_##id##_routes(routes, app);
#include "kinemora/web/route_list.hpp"
#undef KINEMORA_WEB_ROUTES
  // Moving the pointer leaves the AppContext at its address, so the references the routes took
  // through `app` remain valid.
  return std::make_shared<App>(std::move(context), std::move(routes), options);
}

}  // namespace kinemora::web
