#include "kinemora/content_digest.hpp"

#include <cstring>

namespace kinemora {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t load(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

// One digest family: four lanes over 32-byte stripes, folded, then the
// 8-byte words and bytes of the tail, then an avalanche, so every input bit
// reaches every output bit. The two digests differ in seeds, multipliers and
// rotations, and are computed in one pass over the bytes.
struct Lanes {
  std::uint64_t mul_a, mul_b;
  int rot;
  std::uint64_t v[4];

  Lanes(std::uint64_t seed, std::uint64_t a, std::uint64_t b, int r)
      : mul_a(a), mul_b(b), rot(r), v{seed + a + b, seed + b, seed, seed - a} {}
  std::uint64_t round(std::uint64_t acc, std::uint64_t word) const { return rotl(acc + word * mul_b, rot) * mul_a; }
  std::uint64_t finish(const unsigned char* p, std::size_t i, std::size_t n) const {
    std::uint64_t h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
    for (const std::uint64_t lane : v) h = (h ^ round(0, lane)) * mul_a + kPrime4;
    h += static_cast<std::uint64_t>(n);
    for (; i + 8 <= n; i += 8) h = rotl(h ^ round(0, load(p + i)), 27) * mul_a + kPrime4;
    for (; i < n; ++i) h = rotl(h ^ (p[i] * kPrime5), 11) * mul_a;
    return avalanche(h);
  }
};

}  // namespace

ContentDigest content_digest(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  ContentDigest d;
  d.bytes = bytes;
  if (bytes == 0) return d;
  Lanes first(0, kPrime1, kPrime2, 31);
  Lanes second(0x5851F42D4C957F2DULL, kPrime4, kPrime5, 29);
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t w = load(p + i + 8 * static_cast<std::size_t>(k));
      first.v[k] = first.round(first.v[k], w);
      second.v[k] = second.round(second.v[k], w);
    }
  }
  d.first = first.finish(p, i, bytes);
  d.second = second.finish(p, i, bytes);
  return d;
}

}  // namespace kinemora
