#pragma once
// Test helper: an application served on 127.0.0.1 (an ephemeral port) for
// the life of the object, a loopback client for it, and the key order of
// its JSON answers.
#include "kinemora/web/http.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/web/app.hpp"

namespace kinemora::web::testing {

// The keys of a JSON object, in their order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class ServedApp {
 public:
  explicit ServedApp(std::shared_ptr<App> app) : app_(std::move(app)) {
    // The socket listens once bound: clients may connect before listen() runs.
    port_ = app_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { app_->listen(); });
  }
  ~ServedApp() {
    app_->stop();
    thread_.join();
  }
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  App& app() const { return *app_; }
  int port() const { return port_; }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(120, 0);
    return c;
  }

 private:
  std::shared_ptr<App> app_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace kinemora::web::testing
