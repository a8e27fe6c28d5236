/*
 * Holds each accepted connection on one polling thread until its request head has arrived, so slow
 * clients do not occupy handler threads. The HTTP library's accept loop calls AdmitQueue, whose
 * flag makes process_and_close_socket pass the socket to Gate::admit; Gate::run peeks at it and
 * queues it in the BoundedPool, where serve() runs the request over a DeadlineStream. begin_body
 * and end_body find the current connection through a thread-local pointer. The gate's mutex guards
 * the waiting sockets and the counts per client; a connection counts from admit() until closed().
 */
#include "kinemora/web/connection_gate.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>

#include "kinemora/web/bounded_pool.hpp"

namespace kinemora::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPeekBytes = 64 * 1024;  // a head this long goes to the pool as it is
// How long a socket that woke the poll without new bytes is left out of it.
constexpr auto kQuietPause = std::chrono::milliseconds(50);
constexpr const char* kTooManyConnections = "Too many connections from this client. Retry shortly.";

// The port is left out, so all connections of one host share a key. Peers whose address cannot be
// read share the empty key, and with it one bound.
std::string peer_address(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  return text;
}

void ip_and_port(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // On failure the caller's `ip` and `port` keep their values.
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// Answers a connection whose request was not read, and closes it.
void answer_and_close(int fd, int status, const char* reason, const std::string& detail) {
  // `detail` goes into the JSON unescaped, so it must hold no quote, backslash or control
  // character. Sending and draining do not wait for the client, because this runs on the gate's
  // thread or the accepting thread, where a wait would hold up everyone else.
  const std::string body = "{\"detail\": \"" + detail + "\"}";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n";
  if (status == 503) text += "Retry-After: 5\r\n";
  text += "\r\n" + body;
  (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // What the client already sent is read away, so the close does not reset
  // the connection under the answer.
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

// Peeking leaves the bytes in the socket, so each call sees the head from its start and finds an
// end mark that arrived in two parts.
bool head_complete(const char* data, std::size_t size) {
  const std::string_view text(data, size);
  return text.find("\r\n\r\n") != std::string_view::npos || text.find("\n\n") != std::string_view::npos;
}

// One connection as the handler thread reads it: the idle limits of the
// server, and a deadline for the whole of what is still to arrive.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, double read_seconds, double write_seconds, Clock::time_point deadline)
      : fd_(fd), read_seconds_(read_seconds), write_seconds_(write_seconds), deadline_(deadline) {}

  // Replaces the limit for reads; begin_body and end_body call it as the request moves from head
  // to body to answer.
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Bytes already in the buffer must count, since poll no longer reports them.
  bool is_readable() const override { return used_ < filled_ || wait(POLLIN, read_seconds_, true); }
  bool is_writable() const override { return wait(POLLOUT, write_seconds_, false); }

  // Small reads fill the 4096-byte buffer first: a one-byte read may fetch a whole head in one
  // system call, and the next reads come from memory. Returns -1 when the time is up or on an
  // error, 0 when the peer has closed.
  ssize_t read(char* ptr, std::size_t size) override {
    if (used_ < filled_) return take(ptr, size);
    if (!wait(POLLIN, read_seconds_, true)) return -1;
    // A read at least as large as the buffer goes straight to the caller's memory and saves a
    // copy; the buffer is empty at this point, so the order of bytes is kept.
    if (size >= sizeof buffer_) return receive(ptr, size);
    const ssize_t n = receive(buffer_, sizeof buffer_);
    if (n <= 0) return n;
    used_ = 0;
    filled_ = static_cast<std::size_t>(n);
    return take(ptr, size);
  }

  // May send only part of the data and returns how much. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the process.
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip_and_port(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip_and_port(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t take(char* ptr, std::size_t size) {
    const std::size_t n = std::min(size, filled_ - used_);
    std::memcpy(ptr, buffer_ + used_, n);
    used_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t receive(char* ptr, std::size_t size) {
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // Waits for `events` within the idle limit and, for reads, the deadline.
  bool wait(short events, double seconds, bool reading) const {
    // With an idle limit of 5 s and a deadline 2 s away, a read waits at most 2 s and a write 5 s.
    // The deadline does not move when bytes arrive, so a client sending one byte at a time still
    // runs out of time.
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (reading) until = std::min(until, deadline_);
    for (;;) {
      // Checked before the poll: once the time is up the answer is false even if bytes are
      // waiting.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      // Polls in slices of at most a second; an empty slice or an interrupting signal goes round
      // again with the time left.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  int fd_;
  double read_seconds_, write_seconds_;
  Clock::time_point deadline_;
  char buffer_[4096];
  // The bytes from used_ up to filled_ have been received but not yet handed out.
  std::size_t used_ = 0, filled_ = 0;
};

// True on the accepting thread while AdmitQueue::enqueue runs the library's task; tells
// process_and_close_socket to hand the socket over instead of serving it.
thread_local bool t_admitting = false;

}  // namespace

// The connection a handler thread serves.
struct GuardedServer::Serving {
  std::string client;
  // Points to a local of serve(), valid only while that call runs.
  DeadlineStream* stream = nullptr;
  Gate* gate = nullptr;
  // Whether a body slot is still held; serve() passes it to closed(), which returns a slot that
  // end_body did not.
  bool body_slot = false;
};

namespace {
// Null on a thread that serves no connection; begin_body and end_body then do nothing.
thread_local GuardedServer::Serving* t_serving = nullptr;
}  // namespace

class GuardedServer::Gate : public std::enable_shared_from_this<Gate> {
 public:
  Gate(std::size_t handler_threads, ConnectionLimits limits) : limits_(limits) {
    // Zero asks for half the handler threads, at least one: 8 threads give 4, a single one gives
    // 1. One client's slow bodies then leave other threads free.
    if (limits_.body_readers_per_client == 0)
      limits_.body_readers_per_client = std::max<std::size_t>(1, handler_threads / 2);
  }

  // Starts the gate's thread, handing finished heads to `pool`.
  void start(BoundedPool* pool, std::function<void(int, std::string, Clock::time_point)> serve) {
    // The new thread's first step is to take this mutex, so it sees the fields set here complete.
    std::lock_guard lock(mutex_);
    pool_ = pool;
    serve_ = std::move(serve);
    stopping_ = false;
    // Non-blocking, so wake() cannot stall its caller; close-on-exec keeps it out of programs the
    // service starts.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  // Stops the thread; the connections still waiting for their heads are closed.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      // Makes a second call harmless: after the join below the thread is no longer joinable.
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    // The join happens without the mutex, which run() needs in order to see stopping_; holding it
    // here would deadlock.
    wake();
    thread_.join();
    std::lock_guard lock(mutex_);
    for (const auto& [fd, waiting] : pending_) {
      ::close(fd);
      // A refused connection was never added to its client's count, so there is nothing to give
      // back.
      if (!waiting.refused) release_locked(waiting.client, false);
    }
    pending_.clear();
    ::close(wake_fd_);
    wake_fd_ = -1;
    pool_ = nullptr;
  }

  void admit(int fd) {
    const std::string client = peer_address(fd);
    {
      std::lock_guard lock(mutex_);
      // Refused connections waiting for their answer count toward pending_max too.
      if (!stopping_ && thread_.joinable() && pending_.size() < limits_.pending_max) {
        Waiting waiting;
        waiting.client = client;
        // The lookup creates a missing entry; the refusal branch removes it again if it holds
        // nothing, which happens with a bound of 0.
        Counts& counts = clients_[client];
        if (counts.open < limits_.per_client) {
          ++counts.open;
          // Fixed for the whole head; progress does not extend it.
          waiting.deadline = Clock::now() + seconds(limits_.head_seconds);
        } else {
          // Refused once its request has arrived (or within a second), so
          // the answer is not lost to a reset when the request comes in
          // after the close.
          if (counts.open == 0 && counts.body == 0) clients_.erase(client);
          waiting.refused = true;
          waiting.deadline = Clock::now() + std::chrono::seconds(1);
        }
        pending_.emplace(fd, std::move(waiting));
        // Without this the gate's thread would notice the new socket only when its current poll
        // ends, up to a second later.
        wake();
        return;
      }
    }
    answer_and_close(fd, 503, "Service Unavailable", kTooManyConnections);
  }

  bool take_body_slot(const std::string& client) {
    std::lock_guard lock(mutex_);
    Counts& counts = clients_[client];
    if (counts.body >= limits_.body_readers_per_client) return false;
    ++counts.body;
    return true;
  }
  void free_body_slot(const std::string& client) {
    std::lock_guard lock(mutex_);
    // The entry stays even at zero bodies, as the connection itself is still counted; closed()
    // removes it.
    auto it = clients_.find(client);
    if (it != clients_.end() && it->second.body > 0) --it->second.body;
  }
  // The connection has ended.
  void closed(const std::string& client, bool body_slot) {
    std::lock_guard lock(mutex_);
    release_locked(client, body_slot);
  }

  Clock::time_point body_deadline(std::size_t length) const {
    // A rate of zero or less counts as one byte per second, which avoids a division by zero. With
    // 30 s and 1000000 bytes per second, a body of 10000000 bytes gets 40 s.
    const double rate = limits_.body_bytes_per_second > 0 ? limits_.body_bytes_per_second : 1.0;
    return Clock::now() + seconds(limits_.body_seconds + static_cast<double>(length) / rate);
  }

 private:
  struct Counts {
    std::size_t open = 0, body = 0;
  };
  struct Waiting {
    std::string client;
    Clock::time_point deadline;
    bool refused = false;           // over its client's bound: answered 503 and closed
    std::size_t seen = 0;           // bytes of the head peeked so far
    Clock::time_point quiet_until;  // no progress: not watched again before
  };

  // A negative setting counts as zero, a deadline that has already come.
  static Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
  }

  void wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // The caller must hold mutex_, which is not recursive. Entries that reach zero are erased, so
  // the map does not grow with every address ever seen.
  void release_locked(const std::string& client, bool body_slot) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    if (it->second.open > 0) --it->second.open;
    if (body_slot && it->second.body > 0) --it->second.body;
    if (it->second.open == 0 && it->second.body == 0) clients_.erase(it);
  }

  void run() {
    std::vector<pollfd> watched;
    std::vector<int> timed_out, refused;
    char peek[kPeekBytes];
    for (;;) {
      const auto now = Clock::now();
      // The earliest of one second, the head deadlines and the ends of quiet pauses; it sets how
      // long the poll may sleep.
      auto next = now + std::chrono::seconds(1);
      watched.clear();
      timed_out.clear();
      refused.clear();
      {
        // Held only to pick out expired connections and build the poll list. Answers and the poll
        // itself run without it, so admit() does not wait for them.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The wake descriptor must stay at index 0: the loop over connections starts at 1.
        watched.push_back({wake_fd_, POLLIN, 0});
        for (auto it = pending_.begin(); it != pending_.end();) {
          Waiting& waiting = it->second;
          if (waiting.deadline <= now) {
            if (waiting.refused) {
              refused.push_back(it->first);
            } else {
              timed_out.push_back(it->first);
              release_locked(waiting.client, false);
            }
            it = pending_.erase(it);
            continue;
          }
          next = std::min(next, waiting.deadline);
          // Poll reports a ready socket again at once, so one without progress would keep this
          // thread spinning if it stayed in the list.
          if (waiting.quiet_until > now) {
            next = std::min(next, waiting.quiet_until);
          } else {
            watched.push_back({it->first, POLLIN | POLLRDHUP, 0});
          }
          ++it;
        }
      }
      for (const int fd : timed_out) answer_and_close(fd, 408, "Request Timeout", "Request Timeout");
      for (const int fd : refused) answer_and_close(fd, 503, "Service Unavailable", kTooManyConnections);
      const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int ready =
          ::poll(watched.data(), watched.size(), static_cast<int>(std::clamp<long long>(wait_ms, 0, 1000)));
      // A timeout or an interrupted poll starts a new round, which deals with the deadlines that
      // have passed.
      if (ready <= 0) continue;
      // The counter must be read back to zero, or every later poll would return at once.
      if (watched[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      for (std::size_t k = 1; k < watched.size(); ++k) {
        if (watched[k].revents == 0) continue;
        const int fd = watched[k].fd;
        // Only peeks: the handler's stream later reads the same head from its first byte.
        const ssize_t n = ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        std::unique_lock lock(mutex_);
        auto it = pending_.find(fd);
        if (it == pending_.end()) continue;
        Waiting& waiting = it->second;
        // Any event will do, a hang-up too; the request is not examined, and no count is released
        // because none was taken.
        if (waiting.refused) {
          pending_.erase(it);
          lock.unlock();
          answer_and_close(fd, 503, "Service Unavailable", kTooManyConnections);
          continue;
        }
        const auto size = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        // A full peek buffer passes as complete, since peeking again could show nothing more.
        const bool complete = size > 0 && (head_complete(peek, size) || size >= sizeof peek);
        const bool hung_up = (watched[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        // A client that sent its whole head and then closed its sending side is still served.
        if (n <= 0 || (hung_up && !complete)) {  // closed or failed before its head was complete
          release_locked(waiting.client, false);
          pending_.erase(it);
          lock.unlock();
          ::close(fd);
          continue;
        }
        if (complete) {
          // Copied first, because `waiting` refers into the map entry erased below. The client's
          // open count is kept and passes to serve().
          const std::string client = waiting.client;
          const Clock::time_point deadline = waiting.deadline;
          pending_.erase(it);
          BoundedPool* pool = pool_;
          auto serve = serve_;
          // The mutex must be free before enqueue: with both of its queues full the pool runs the
          // task on this very thread, and serve() ends in closed(), which takes the same mutex.
          lock.unlock();
          // Undoes the raised low-water mark, which would otherwise leave the handler waiting for
          // more bytes than the client has to send.
          const int one = 1;
          ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
          pool->enqueue([serve, fd, client, deadline] { serve(fd, client, deadline); });
          continue;
        }
        if (size <= waiting.seen) {
          waiting.quiet_until = Clock::now() + kQuietPause;  // woken without anything new
        } else {
          // Peeked bytes remain in the socket and count toward the mark: with 300 seen it becomes
          // 301, so the next single byte is enough to wake the poll.
          waiting.seen = size;
          // Woken again only once more than this has arrived.
          const int low_water = static_cast<int>(size + 1);
          ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
        }
      }
    }
  }

  ConnectionLimits limits_;
  std::mutex mutex_;
  bool stopping_ = false;
  int wake_fd_ = -1;
  // Belongs to the AdmitQueue; set between start() and stop() only.
  BoundedPool* pool_ = nullptr;
  std::function<void(int, std::string, Clock::time_point)> serve_;
  // By descriptor. A socket in here is the gate's to close or to hand on.
  std::map<int, Waiting> pending_;
  std::map<std::string, Counts> clients_;
  std::thread thread_;
};

// The server's task queue: a new connection goes to the gate on the
// accepting thread (at once, nothing read); the gate gives the connections
// whose heads have arrived to the handler pool.
class GuardedServer::AdmitQueue : public httplib::TaskQueue {
 public:
  AdmitQueue(std::shared_ptr<Gate> gate, std::size_t threads, std::size_t waiting,
             std::function<void(int, std::string, Clock::time_point)> serve)
      : gate_(std::move(gate)), pool_(threads, waiting) {
    gate_->start(&pool_, std::move(serve));
  }
  ~AdmitQueue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    // The task runs here and now, on the accepting thread, and only passes the socket to the gate.
    t_admitting = true;
    fn();
    t_admitting = false;
  }
  void shutdown() override {
    // The gate stops first because its thread feeds the pool; the other way round it could queue a
    // connection after the last handler had gone. The pool then finishes what it holds.
    gate_->stop();
    pool_.shutdown();
  }

 private:
  std::shared_ptr<Gate> gate_;
  BoundedPool pool_;
};

GuardedServer::GuardedServer(std::size_t handler_threads, std::size_t waiting_connections, ConnectionLimits limits)
    : gate_(std::make_shared<Gate>(handler_threads, limits)) {
  // The library calls this factory when it starts to listen and owns the queue it gets. The gate
  // outlives that queue, and start() readies it again for another run.
  new_task_queue = [this, handler_threads, waiting_connections] {
    return new AdmitQueue(gate_, handler_threads, waiting_connections,
                          [this](int fd, std::string client, Clock::time_point deadline) {
                            serve(fd, std::move(client), deadline);
                          });
  };
}

GuardedServer::~GuardedServer() = default;

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (t_admitting) {
    gate_->admit(sock);
    return true;
  }
  // Not through the gate (no task queue of ours): served at once.
  serve(sock, peer_address(sock), Clock::now() + std::chrono::hours(24));
  return true;
}

void GuardedServer::serve(int fd, std::string client, std::chrono::steady_clock::time_point deadline) {
  // Seconds and microseconds become one number: 5 s and 500000 µs give 5.5.
  DeadlineStream stream(fd, static_cast<double>(read_timeout_sec_) + static_cast<double>(read_timeout_usec_) / 1e6,
                        static_cast<double>(write_timeout_sec_) + static_cast<double>(write_timeout_usec_) / 1e6,
                        deadline);
  Serving serving{client, &stream, gate_.get(), false};
  // Points to a local, so it must be cleared before this function returns.
  t_serving = &serving;
  bool connection_closed = false;
  // An exception must not skip the lines below: the socket would stay open and the client's count
  // would never fall, until its bound shut it out.
  try {
    // `true` ends the connection after this one request. Once the server socket is gone the
    // connection is just closed.
    if (svr_sock_ != INVALID_SOCKET) process_request(stream, true, connection_closed, nullptr);
  } catch (...) {
  }
  t_serving = nullptr;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  gate_->closed(client, serving.body_slot);
}

void GuardedServer::widen_backlog() {
  const socket_t sock = svr_sock_;
  // Calling listen() again on a listening socket only changes its backlog.
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

bool GuardedServer::begin_body(const httplib::Request& request, std::size_t max_body_bytes) {
  Serving* serving = t_serving;
  if (serving == nullptr) return true;
  std::size_t length = 0;
  if (request.has_header("Content-Length")) {
    const std::string declared = request.get_header_value("Content-Length");
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), value);
    if (ec == std::errc() && end == declared.data() + declared.size()) length = static_cast<std::size_t>(value);
  } else if (request.has_header("Transfer-Encoding")) {
    // A chunked body does not declare its size, so its deadline is the one for the largest body
    // the route accepts.
    length = max_body_bytes;
  }
  // Without a body no slot is taken and the deadline of the head stays in force.
  if (length == 0) return true;
  if (!serving->gate->take_body_slot(serving->client)) return false;
  // Set only after the slot was taken, since end_body and closed() give back whatever this flag
  // claims.
  serving->body_slot = true;
  serving->stream->set_deadline(serving->gate->body_deadline(length));
  return true;
}

void GuardedServer::end_body() {
  Serving* serving = t_serving;
  // Makes the call harmless without a slot, or a second time.
  if (serving == nullptr || !serving->body_slot) return;
  serving->gate->free_body_slot(serving->client);
  serving->body_slot = false;
  // A day stands for no deadline; the idle limit still bounds each read.
  serving->stream->set_deadline(Clock::now() + std::chrono::hours(24));
}

}  // namespace kinemora::web
