// The `serve` command: the web application on a host and port, until SIGINT
// or SIGTERM. The signals are blocked before the application starts any
// thread, so every thread inherits the mask and one waiting thread takes
// them and stops the server; the command then returns 0.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kinemora/cli/command.hpp"
#include "kinemora/web/app.hpp"

namespace kinemora::cli {
namespace {

// Restores the caller's signal mask when the command ends.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedSignals() {
    // A signal that arrived after the waiter ended stays pending: take it.
    timespec none{0, 0};
    while (sigtimedwait(&set_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  const sigset_t& set() const { return set_; }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

int cmd_serve(Namespace& args, Console& console) {
  const std::string host = args.text("host");
  const long long port = args.integer("port");
  if (port < 0 || port > 65535) {
    console.err << "error: serve: --port must be from 0 to 65535, not " << port << "\n";
    return 1;
  }
  BlockedSignals signals;
  std::shared_ptr<web::App> app;
  int bound = 0;
  try {
    app = web::create_app();
    bound = app->bind(host, static_cast<int>(port));
  } catch (const std::exception& e) {
    console.err << "error: serve: " << e.what() << "\n";
    return 1;
  }
  if (args.flag("reload"))
    console.err << "[INFO] --reload has no effect: the service is compiled; restart it to serve a new build\n";
  console.out << "kinemora web app -> http://" << host << ":" << bound << "  (Ctrl+C to stop)" << std::endl;

  std::atomic<bool> signalled{false}, done{false};
  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&signals.set(), &signal_number);
    signalled = true;
    // A stop that comes before the server runs is lost: repeat it until it ends.
    while (!done) {
      app->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool served = app->listen();
  done = true;
  // The server ended without a signal (it could not run): wake the waiter.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!served) {
    console.err << "error: serve: the server stopped unexpectedly\n";
    return 1;
  }
  return 0;
}

void serve_options(Parser& p) {
  p.value({"--host"}, std::string("127.0.0.1"), "Bind host (default: 127.0.0.1).");
  p.value({"--port"}, 8000LL, "Bind port (default: 8000).", ValueType::Integer);
  p.flag({"--reload"}, "Auto-reload on code changes (dev).");
}

}  // namespace

Command serve_command() {
  return {"serve", "Launch the local web app (upload, 3D preview, review).", cmd_serve, serve_options};
}

}  // namespace kinemora::cli
