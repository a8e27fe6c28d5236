#pragma once
// An in-memory, per-client rate limiter over token buckets (no external
// store), safe for concurrent use, on a monotonic clock in seconds.
//
// TokenBucket: `capacity` tokens at most (the largest burst), `rate` tokens
// added per second. A bucket made with no tokens (the default) starts full.
// allow(cost, now) refills for the time since `updated` (none when `now` is
// earlier), moves `updated` to `now` even when it then refuses, and takes
// `cost` tokens when there are that many. Not locked by itself.
//
// RateLimiter: `capacity` requests per `per_seconds` seconds per client key,
// one bucket per key made full on the key's first request, one lock for the
// lookup, refill and take of one request. Client keys are "ip:<host>" ("ip:unknown" without an
// address) or, for a request that presents one of the limiter's configured
// API keys (header "x-api-key", else an "authorization: Bearer <key>"
// header), "key:" and the key's first 24 characters. A key the limiter does
// not know counts as no key, so a client cannot buy a fresh bucket by
// sending a new one. The bucket map is bounded: when a new client would pass
// `max_clients`, buckets idle long enough to be full again are dropped
// (which changes no answer), and failing that the longest-idle one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kinemora::security {

// Seconds on the monotonic clock.
double monotonic_seconds();

struct TokenBucket {
  TokenBucket(double capacity, double rate, double tokens = 0.0, std::optional<double> updated = std::nullopt);
  bool allow(double cost = 1.0, std::optional<double> now = std::nullopt);

  double capacity;
  double rate;
  double tokens;
  double updated;
};

// What the limiter reads of a request: a header by its lower-case name
// (absent when missing) and the client's host address.
struct RequestView {
  std::function<std::optional<std::string>(std::string_view name)> header;
  std::optional<std::string> client_host;
};

// The answer to a refused request.
inline constexpr int kRateLimitedStatus = 429;
inline constexpr const char* kRateLimitedDetail = "Rate limit exceeded. Slow down and retry shortly.";
inline constexpr const char* kRetryAfterSeconds = "5";

class RateLimiter {
 public:
  // `per_seconds` must be positive (std::invalid_argument otherwise);
  // `api_keys` are the keys the deployment issued.
  explicit RateLimiter(double capacity = 30.0, double per_seconds = 60.0, std::set<std::string> api_keys = {},
                       std::size_t max_clients = 100000);

  // Whether the client `key` may make a request of weight `cost` now; the
  // tokens are taken when it may.
  bool allow(const std::string& key, double cost = 1.0);
  // The same at a given clock reading (for callers with their own clock).
  bool allow_at(const std::string& key, double now, double cost = 1.0);

  std::string client_key(const RequestView& request) const;

  double capacity() const { return capacity_; }
  double rate() const { return rate_; }
  std::size_t client_count() const;

 private:
  void make_room(double now);

  double capacity_;
  double rate_;
  std::set<std::string, std::less<>> api_keys_;
  std::size_t max_clients_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, TokenBucket> buckets_;
};

}  // namespace kinemora::security
