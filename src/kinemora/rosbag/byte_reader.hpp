#pragma once
// Bounded reading of binary records: every read is checked against the bytes
// that remain, so a length field can never reach past its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kinemora/rosbag/bag.hpp"

namespace kinemora::rosbag::detail {

class ByteReader {
 public:
  ByteReader(std::string_view bytes, std::string_view what, bool little_endian = true)
      : bytes_(bytes), what_(what), little_(little_endian) {}

  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }

  std::string_view take(std::uint64_t n) {
    if (n > remaining())
      throw BagReadError(std::string(what_) + ": truncated (needs " + std::to_string(n) + " bytes, " +
                         std::to_string(remaining()) + " left)");
    const std::string_view out = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  // Skips to the next multiple of n (relative to the start of the buffer).
  void align(std::size_t n) {
    const std::size_t pad = (n - pos_ % n) % n;
    take(pad);
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_of(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_of(4)); }
  std::uint64_t u64() { return unsigned_of(8); }
  double f64() {
    const std::uint64_t bits = unsigned_of(8);
    double out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }

 private:
  std::uint64_t unsigned_of(std::size_t n) {
    const std::string_view b = take(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(b[little_ ? n - 1 - i : i]));
      v = (v << 8) | byte;
    }
    return v;
  }

  std::string_view bytes_;
  std::string_view what_;
  bool little_;
  std::size_t pos_ = 0;
};

}  // namespace kinemora::rosbag::detail
