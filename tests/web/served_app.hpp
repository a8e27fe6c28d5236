#pragma once
// Test helper: an application served on 127.0.0.1 (an ephemeral port) for
// the life of the object, and a loopback client for it.
#include "kinemora/web/http.hpp"

#include <memory>
#include <thread>

#include "kinemora/web/app.hpp"

namespace kinemora::web::testing {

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
