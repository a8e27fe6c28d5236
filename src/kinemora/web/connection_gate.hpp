#pragma once
// The server's guard against slow and greedy clients, under the handler pool
// (bounded_pool.hpp).
//
// A connection holds no handler thread until its request head has arrived:
// the gate's one thread watches every new connection (poll, with the
// receive low-water mark raised past what it has seen, so a trickle wakes
// it once per arrival) until the head is complete in the socket's buffer,
// and only then hands it to the pool. A head not complete within
// `head_seconds` of the accept, however it trickles, is answered 408 and
// closed. Once a route's guard has taken the head, a request with a body
// holds a body slot of its client (at most `body_readers_per_client` at
// once, beyond them 503) and must deliver its whole body within
// `body_seconds` plus its declared length at `body_bytes_per_second`; past
// that its reading is cut off (the read fails as if the client had gone).
// One client address keeps at most `per_client` connections open; a further
// one is answered 503 (once its request has come, or after a second) and
// closed, as is one beyond `pending_max` waiting for their heads at once.
//
// So a handful of clients that send a header line a second, or a body a
// byte a second, cannot occupy every handler thread: /health and the other
// clients are still served.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kinemora/web/http.hpp"

namespace kinemora::web {

struct ConnectionLimits {
  double head_seconds = 10.0;
  double body_seconds = 60.0;
  double body_bytes_per_second = 64.0 * 1024.0;
  std::size_t per_client = 32;
  std::size_t body_readers_per_client = 0;  // 0: half the handler threads (at least one)
  std::size_t pending_max = 1024;
};

class BoundedPool;

// cpp-httplib's server with the gate in front of its handler pool.
class GuardedServer : public httplib::Server {
 public:
  GuardedServer(std::size_t handler_threads, std::size_t waiting_connections, ConnectionLimits limits);
  ~GuardedServer() override;

  // Called by the pre-routing guard with the request head read: false when
  // its body may not be read now (its client holds all its body slots);
  // otherwise the body's deadline runs. True on a thread outside the gate.
  static bool begin_body(const httplib::Request& request, std::size_t max_body_bytes);
  // Called when the route runs: the body has arrived, its slot is free.
  static void end_body();

  // A listening socket's queue of connections not yet accepted, raised from
  // the library's five so a burst of clients is not dropped (a dropped
  // connection waits a second or more to retry). Call after binding.
  void widen_backlog();

 protected:
  bool process_and_close_socket(socket_t sock) override;

 private:
  class Gate;
  class AdmitQueue;
  void serve(int fd, std::string client, std::chrono::steady_clock::time_point deadline);
  std::shared_ptr<Gate> gate_;

 public:
  struct Serving;
};

}  // namespace kinemora::web
