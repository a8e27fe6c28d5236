#pragma once
// Test helper: an HTTP server on 127.0.0.1 (ephemeral port) that records
// every request as it arrived and answers through a handler. It stands in for
// a remote web API; tests never reach further than the loopback interface.
// Link PkgConfig::HTTPLIB.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kinemora::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // as sent: raw path, "?" and raw query
  std::string path;    // raw (still percent-encoded)
  std::string query;   // raw, without "?"
  bool has_query_mark = false;
  httplib::Headers headers;  // case-insensitive names, in a multimap
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

  // Plain HTTP; with a certificate and key (PEM files), HTTPS.
  explicit LoopbackServer(Handler handler, const std::string& cert_pem = "", const std::string& key_pem = "")
      : handler_(std::move(handler)),
        server_ptr_(cert_pem.empty() ? std::make_unique<httplib::Server>()
                                     : std::make_unique<httplib::SSLServer>(cert_pem.c_str(), key_pem.c_str())),
        server_(*server_ptr_) {
    // Every method and path reaches the one handler. A GET body is not read
    // by the server library: its Content-Length header still shows it.
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen;
      seen.method = req.method;
      seen.target = req.target;
      const auto mark = req.target.find('?');
      seen.has_query_mark = mark != std::string::npos;
      seen.path = req.target.substr(0, mark);
      seen.query = seen.has_query_mark ? req.target.substr(mark + 1) : "";
      seen.headers = req.headers;
      seen.body = req.body;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(seen);
      }
      handler_(seen, res);
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    server_.Patch(".*", handle);
    server_.Delete(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  Handler handler_;
  std::unique_ptr<httplib::Server> server_ptr_;
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace kinemora::testing
