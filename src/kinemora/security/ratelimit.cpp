/*
 * Limits requests per client with token buckets that refill by elapsed time instead of a timer.
 * RateLimiter::allow stamps the time and passes it to allow_at, which finds or creates the
 * client's bucket under the lock and lets it decide. client_key derives a bucket name from a
 * request.
 */
#include "kinemora/security/ratelimit.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kinemora::security {
namespace {

constexpr std::size_t kKeyChars = 24;

std::string_view strip(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Ignores case and includes the trailing space, so a match guarantees the seven characters
// client_key cuts off.
bool starts_with_bearer(std::string_view auth) {
  constexpr std::string_view kBearer = "bearer ";
  if (auth.size() < kBearer.size()) return false;
  for (std::size_t i = 0; i < kBearer.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(auth[i])) != kBearer[i]) return false;
  return true;
}

}  // namespace

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TokenBucket::TokenBucket(double capacity_, double rate_, double tokens_, std::optional<double> updated_)
    : capacity(capacity_), rate(rate_), tokens(tokens_), updated(updated_ ? *updated_ : monotonic_seconds()) {
  // Zero tokens means "start full"; allow_at relies on this when it creates a bucket.
  if (tokens == 0.0) tokens = capacity;
}

// With capacity 10, rate 2 and 1 token left, a call 3 seconds later sees 7 tokens; a cost of 5
// passes and leaves 2. A refusal deducts nothing.
bool TokenBucket::allow(double cost, std::optional<double> now) {
  const double t = now ? *now : monotonic_seconds();
  const double elapsed = std::max(0.0, t - updated);
  tokens = std::min(capacity, tokens + elapsed * rate);
  // Moved forward on refusals too, since that time has already been credited.
  updated = t;
  if (tokens >= cost) {
    tokens -= cost;
    return true;
  }
  return false;
}

RateLimiter::RateLimiter(double capacity, double per_seconds, std::set<std::string> api_keys,
                         std::size_t max_clients)
    : capacity_(capacity), api_keys_(api_keys.begin(), api_keys.end()), max_clients_(std::max<std::size_t>(1, max_clients)) {
  // Written as a negation so that NaN is rejected as well.
  if (!(per_seconds > 0)) throw std::invalid_argument("per_seconds must be positive");
  rate_ = capacity / per_seconds;
}

bool RateLimiter::allow(const std::string& key, double cost) { return allow_at(key, monotonic_seconds(), cost); }

bool RateLimiter::allow_at(const std::string& key, double now, double cost) {
  std::lock_guard guard(lock_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    // Only a new key can cause an eviction.
    if (buckets_.size() >= max_clients_) make_room(now);
    it = buckets_.emplace(key, TokenBucket(capacity_, rate_, 0.0, now)).first;
  }
  return it->second.allow(cost, now);
}

// Runs with lock_ held by allow_at. At capacity 10 and rate 2, a bucket left with 4 tokens can go
// after 3 idle seconds.
void RateLimiter::make_room(double now) {
  // A bucket that would be full again by now answers like a new one.
  std::erase_if(buckets_, [&](const auto& entry) {
    const TokenBucket& b = entry.second;
    return b.rate > 0 && now - b.updated >= (b.capacity - b.tokens) / b.rate;
  });
  if (buckets_.size() < max_clients_) return;
  // The map cannot be empty here, because max_clients_ is at least 1.
  const auto idle = std::min_element(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) {
    return a.second.updated < b.second.updated;
  });
  buckets_.erase(idle);
}

std::size_t RateLimiter::client_count() const {
  std::lock_guard guard(lock_);
  return buckets_.size();
}

// A non-empty x-api-key wins over the authorization header even when it is not listed; an unlisted
// key falls back to the host.
std::string RateLimiter::client_key(const RequestView& request) const {
  std::optional<std::string> key = request.header ? request.header("x-api-key") : std::nullopt;
  if (!key || key->empty()) {
    const std::string auth = request.header ? request.header("authorization").value_or("") : "";
    key = starts_with_bearer(auth) ? std::optional<std::string>(strip(std::string_view(auth).substr(7)))
                                   : std::nullopt;
  }
  if (key && !key->empty() && api_keys_.count(*key)) return "key:" + key->substr(0, kKeyChars);
  return "ip:" + (request.client_host ? *request.client_host : std::string("unknown"));
}

}  // namespace kinemora::security
