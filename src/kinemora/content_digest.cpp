#include "kinemora/content_digest.hpp"

#include <cstring>
#include <string_view>

namespace kinemora {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Four independent lanes over 32-byte stripes, folded at the end, then a
// final avalanche: every input bit reaches every output bit.
std::uint64_t lane_digest(const unsigned char* p, std::size_t n) {
  std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  const auto round = [](std::uint64_t acc, std::uint64_t word) {
    acc += word * kPrime2;
    return rotl(acc, 31) * kPrime1;
  };
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * static_cast<std::size_t>(k), 8);
      lanes[k] = round(lanes[k], w);
    }
  }
  std::uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
  for (int k = 0; k < 4; ++k) h = (h ^ round(0, lanes[k])) * kPrime1 + kPrime3;
  h += static_cast<std::uint64_t>(n);
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = rotl(h ^ round(0, w), 27) * kPrime1 + kPrime3;
  }
  for (; i < n; ++i) h = rotl(h ^ (p[i] * kPrime3), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

}  // namespace

ContentDigest content_digest(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  ContentDigest d;
  d.bytes = bytes;
  if (bytes == 0) return d;
  d.first = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p), bytes));
  d.second = lane_digest(p, bytes);
  return d;
}

}  // namespace kinemora
