#include "kinemora/bounded_cache.hpp"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/content_digest.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora {
namespace {

TEST(BoundedCache, DropsOldestInsertsFirstByCountAndByWeight) {
  BoundedCache<int, std::string> cache(3);
  for (int k = 0; k < 5; ++k) cache.insert(k, "v" + std::to_string(k));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find(1));
  EXPECT_EQ(cache.find(2).value_or(""), "v2");
  // A hit does not refresh: 2 is still the oldest and goes next.
  cache.insert(5, "v5");
  EXPECT_FALSE(cache.find(2));
  EXPECT_TRUE(cache.find(3));

  BoundedCache<int, int> weighed(100, 10);
  weighed.insert(0, 0, 4);
  weighed.insert(1, 1, 4);
  weighed.insert(2, 2, 4);  // 12 > 10: the oldest goes
  EXPECT_FALSE(weighed.find(0));
  EXPECT_TRUE(weighed.find(1) && weighed.find(2));
  weighed.insert(3, 3, 50);  // heavier than the budget alone: kept, the rest dropped
  EXPECT_EQ(weighed.size(), 1u);
  EXPECT_EQ(weighed.find(3).value_or(-1), 3);
  weighed.clear();
  EXPECT_EQ(weighed.size(), 0u);
}

TEST(BoundedCache, KeepsTheFirstValueAndComputesOnlyOnAMiss) {
  BoundedCache<std::string, int> cache(8);
  EXPECT_EQ(cache.insert("a", 1), 1);
  EXPECT_EQ(cache.insert("a", 2), 1);
  int calls = 0;
  const auto compute = [&] { return ++calls * 10; };
  EXPECT_EQ(cache.get_or_compute("b", compute), 10);
  EXPECT_EQ(cache.get_or_compute("b", compute), 10);
  EXPECT_EQ(calls, 1);

  // Many threads asking for few keys all see one value per key.
  BoundedCache<int, int> shared(4);
  std::vector<int> seen(2000);
  std::atomic<int> computed{0};
  parallel_for_index(seen.size(), [&](std::size_t i) {
    const int key = static_cast<int>(i % 3);
    seen[i] = shared.get_or_compute(key, [&] {
      ++computed;
      return key * 7;
    });
  });
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i % 3) * 7);
  EXPECT_GE(computed.load(), 3);
  EXPECT_EQ(shared.size(), 3u);
}

TEST(ContentDigest, EqualBytesAlikeAnyChangeApart) {
  std::vector<double> a(1001);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.25 * static_cast<double>(i);
  const std::size_t bytes = a.size() * sizeof(double);
  const std::vector<double> copy = a;
  EXPECT_EQ(content_digest(a.data(), bytes), content_digest(copy.data(), bytes));
  const ContentDigest base = content_digest(a.data(), bytes);
  // One flipped bit anywhere (head, 32-byte stripes, word tail), or one byte
  // fewer, changes both digests.
  for (std::size_t byte : {std::size_t{0}, std::size_t{17}, bytes / 2, bytes - 9, bytes - 1}) {
    std::vector<double> b = a;
    auto* raw = reinterpret_cast<unsigned char*>(b.data());
    raw[byte] ^= 0x10;
    const ContentDigest d = content_digest(b.data(), bytes);
    EXPECT_NE(d.first, base.first) << byte;
    EXPECT_NE(d.second, base.second) << byte;
  }
  EXPECT_NE(content_digest(a.data(), bytes - 1), base);
  EXPECT_EQ(content_digest(nullptr, 0), ContentDigest{});
}

}  // namespace
}  // namespace kinemora
