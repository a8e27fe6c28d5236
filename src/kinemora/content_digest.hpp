#pragma once
// A 128-bit fingerprint of a block of bytes, for keying per-process memos by
// content (a mesh's vertex or face array) without holding the content.
//
// content_digest(data, bytes): two 64-bit digests of the bytes (multiply-
// rotate digests with different seeds and constants, in one pass over the
// bytes) and the byte count. Equal bytes give equal digests on every run of the same build;
// different bytes give different digests with overwhelming probability, so a
// memo keyed by them treats two different arrays alike only by a 2^-128
// accident. Not a cryptographic digest: never key anything an attacker picks
// for a security decision by it.
#include <cstddef>
#include <cstdint>

namespace kinemora {

struct ContentDigest {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t bytes = 0;
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest content_digest(const void* data, std::size_t bytes);

// The digest of a dense array's elements (a mesh's vertex or face matrix):
// every memo keyed by an array digests the same bytes the same way.
template <class Array>
ContentDigest array_content_digest(const Array& a) {
  return content_digest(a.data(), static_cast<std::size_t>(a.size()) * sizeof(*a.data()));
}

struct ContentDigestHash {
  std::size_t operator()(const ContentDigest& d) const noexcept {
    return static_cast<std::size_t>(d.first ^ (d.second * 0x9E3779B97F4A7C15ULL) ^ d.bytes);
  }
};

}  // namespace kinemora
