// Token buckets and the per-client limiter: refill arithmetic, the client
// key (a key counts only when the limiter knows it), and a bounded map.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "kinemora/security/ratelimit.hpp"

namespace kinemora::security {
namespace {

TEST(TokenBucket, RefillsAtItsRateUpToItsCapacity) {
  const double t = 1000.0;
  TokenBucket bucket(2, 0.5, 0.0, t);
  EXPECT_EQ(bucket.tokens, 2.0);  // made full
  EXPECT_TRUE(bucket.allow(1, t));
  EXPECT_TRUE(bucket.allow(1, t));
  EXPECT_FALSE(bucket.allow(1, t));
  EXPECT_FALSE(bucket.allow(1, t + 1));  // half a token, kept
  EXPECT_EQ(bucket.updated, t + 1);
  EXPECT_TRUE(bucket.allow(1, t + 2));

  EXPECT_EQ(TokenBucket(2, 0.5, 1.5, t).tokens, 1.5);
  // A clock reading earlier than `updated` refills nothing and moves it back.
  TokenBucket back(4, 1, 1.0, t);
  EXPECT_TRUE(back.allow(1, t - 2));
  EXPECT_EQ(back.tokens, 0.0);
  EXPECT_EQ(back.updated, t - 2);
  EXPECT_TRUE(back.allow(2, t));  // two seconds' refill
  EXPECT_FALSE(TokenBucket(2, 100, 0.0, t).allow(3, t + 1000));  // a cost over capacity never passes
  EXPECT_TRUE(TokenBucket(2, 0.5, 1e-9, t).allow(0, t));
}

TEST(RateLimiter, DefaultsGiveThirtyAtOnceThenOneEveryTwoSecondsPerClient) {
  RateLimiter limiter;
  EXPECT_DOUBLE_EQ(limiter.rate(), 0.5);
  const double t = 50.0;
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(limiter.allow_at("ip:a", t)) << i;
  EXPECT_FALSE(limiter.allow_at("ip:a", t));
  EXPECT_TRUE(limiter.allow_at("ip:b", t));
  EXPECT_FALSE(limiter.allow_at("ip:a", t + 1.9));
  EXPECT_TRUE(limiter.allow_at("ip:a", t + 2.1));
  EXPECT_THROW(RateLimiter(30, 0), std::invalid_argument);
}

TEST(RateLimiter, ClientKeyTrustsOnlyConfiguredKeys) {
  const std::string known(40, 'k');
  const RateLimiter limiter(30, 60, {known, "tok"});
  using Headers = std::map<std::string, std::string>;
  const auto key = [&](Headers headers, std::optional<std::string> host) {
    RequestView view{[headers](std::string_view name) -> std::optional<std::string> {
                       const auto it = headers.find(std::string(name));
                       return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
                     },
                     std::move(host)};
    return limiter.client_key(view);
  };
  EXPECT_EQ(key({{"x-api-key", known}}, "10.0.0.1"), "key:" + known.substr(0, 24));
  EXPECT_EQ(key({{"authorization", "Bearer   tok  "}}, "10.0.0.1"), "key:tok");
  EXPECT_EQ(key({{"x-api-key", ""}, {"authorization", "BEARER tok"}}, "10.0.0.1"), "key:tok");
  // A key the deployment did not issue buys no bucket of its own.
  EXPECT_EQ(key({{"x-api-key", "fresh-key-1"}}, "10.0.0.1"), "ip:10.0.0.1");
  EXPECT_EQ(key({{"authorization", "Bearer    "}}, "10.0.0.1"), "ip:10.0.0.1");
  EXPECT_EQ(key({{"authorization", "Basic tok"}}, "10.0.0.1"), "ip:10.0.0.1");
  EXPECT_EQ(key({}, std::nullopt), "ip:unknown");
}

TEST(RateLimiter, BucketMapStaysBoundedWithoutChangingAnswers) {
  RateLimiter limiter(2, 2, {}, 3);  // one token a second
  const double t = 10.0;
  EXPECT_TRUE(limiter.allow_at("ip:busy", t));
  EXPECT_TRUE(limiter.allow_at("ip:busy", t));
  EXPECT_TRUE(limiter.allow_at("ip:x", t));
  EXPECT_TRUE(limiter.allow_at("ip:y", t + 0.5));
  // At the cap: "x" (full again by t + 1) goes, the spent "busy" stays.
  EXPECT_TRUE(limiter.allow_at("ip:z", t + 1.2));
  EXPECT_EQ(limiter.client_count(), 3u);
  EXPECT_TRUE(limiter.allow_at("ip:busy", t + 1.2));
  EXPECT_FALSE(limiter.allow_at("ip:busy", t + 1.2));
  // Nothing full again: the longest idle bucket makes room.
  EXPECT_TRUE(limiter.allow_at("ip:w", t + 1.3));
  EXPECT_EQ(limiter.client_count(), 3u);
}

}  // namespace
}  // namespace kinemora::security
