#pragma once
// The web application of the HTTP service, on cpp-httplib.
//
// create_app reads the configuration (config.hpp), makes the job store over
// the work root with `max_workers` conversion threads, the rate limiter
// (none when the limit is off) and, in cloud mode, sets up the cloud backend
// (cloud.hpp; cloud mode without one fails here, before anything serves).
// Then it registers the routes: the backend's routes and POST
// /cloud/feedback first (cloud mode only), then every group of
// route_list.hpp in its order. The front end's files (data root "static/",
// static_files.hpp) answer the GETs no route takes; without that folder the
// service is API only. Two applications share nothing.
//
// A connection reaches a handler thread only once its request head has
// arrived, within a deadline; its body has a deadline of its own, each
// client address a bound on its connections and on the bodies read for it
// at once (connection_gate.hpp). Then every request passes the guards
// before its route, in this order:
//   1. Host check, when bound to a loopback address: a Host header that names
//      no loopback host is refused (400), so a web page cannot reach the
//      service through a rebound DNS name;
//   2. cross-origin preflight (OPTIONS with Access-Control-Request-Method):
//      answered here, never counted;
//   3. overload: a connection the handler pool had no room for gets 503
//      with Retry-After (bounded_pool.hpp);
//   4. rate limit, POST only: a client past its bucket gets 429
//      {"detail": "Rate limit exceeded. Slow down and retry shortly."} and
//      Retry-After "5", before its body is read;
//   5. body cap: 413 for a declared body over the route's cap (110 MB for
//      uploads, 10 MB otherwise);
//   6. body slot: 503 with Retry-After when the client already has as many
//      bodies being read as it may; otherwise its body's deadline starts.
// Every answer, refusals included, carries the cross-origin headers its
// Origin earns. Errors answer {"detail": ...}; an unexpected failure answers
// 500 {"detail": "Internal Server Error"} and is logged, never shown.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kinemora/web/http.hpp"

#include "kinemora/security/ratelimit.hpp"
#include "kinemora/service/job_store.hpp"
#include "kinemora/web/cloud.hpp"
#include "kinemora/web/config.hpp"
#include "kinemora/web/connection_gate.hpp"
#include "kinemora/web/routes.hpp"

namespace kinemora::web {

inline constexpr const char* kAppTitle = "Tarvell API (kinemora engine)";
inline constexpr const char* kAppVersion = "1.0";
inline constexpr const char* kCloudLogger = "kinemora.cloud";
inline constexpr const char* kWebLogger = "kinemora.web";

// A log line of the application: its level, the logger name and the text.
using AppLog = std::function<void(service::LogLevel level, const std::string& logger, const std::string& message)>;

struct AppOptions {
  std::shared_ptr<CloudBackend> cloud_backend;  // required in cloud mode
  AppLog log;                                   // default: "[WARNING] <message>" on stderr
  std::size_t handler_threads = 8;              // requests served at once
  std::size_t waiting_connections = 64;         // queued before the server sheds load
  ConnectionLimits connections;                 // slow and greedy clients (connection_gate.hpp)
};

// What every route of one application is bound to.
struct AppContext {
  AppConfig config;
  std::shared_ptr<service::JobStore> store;
  std::shared_ptr<security::RateLimiter> limiter;  // null: no rate limit
  std::shared_ptr<CloudBackend> cloud;             // null outside cloud mode
  std::optional<bool> db_ephemeral;                // set in cloud mode only
  std::filesystem::path static_dir;                // empty: no front end
  AppLog log;
};

class App {
 public:
  App(std::shared_ptr<AppContext> context, RouteTable routes, const AppOptions& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const noexcept { return *context_; }
  service::JobStore& store() const noexcept { return *context_->store; }
  const RouteTable& routes() const noexcept { return routes_; }

  // Binds the address (port 0: any free port) and returns the port;
  // std::runtime_error when it cannot be bound. Binding to an address other
  // than loopback logs a warning: the service has no login of its own.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when the server could not run.
  bool listen();
  // Ends listen() from any thread (a signal handler's thread too).
  void stop();

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  bool guard(const httplib::Request& request, httplib::Response& response);
  // Every answer's last step: 206 for a ranged 200, the cross-origin headers.
  void finish(const httplib::Request& request, httplib::Response& response) const;
  // 500 {"detail": "Internal Server Error"}; `what` goes to the log only.
  void fail(const httplib::Request& request, httplib::Response& response, const std::string& what) const;

  std::shared_ptr<AppContext> context_;
  RouteTable routes_;
  std::atomic<bool> loopback_bind_{true};
  GuardedServer server_;
};

std::shared_ptr<App> create_app(const std::filesystem::path& work_root = {}, int max_workers = 2,
                                std::optional<bool> cloud = std::nullopt, AppOptions options = {});

// Whether `host` (a bind address or a Host header's name) is a loopback name.
bool is_loopback_host(std::string_view host);

}  // namespace kinemora::web
