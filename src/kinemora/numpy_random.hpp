#pragma once
// numpy's default generator (numpy.random.default_rng(seed)) bit for bit:
// SeedSequence turns the seed into PCG64's 128-bit state and increment, and
// the draws below are numpy's own conversions of PCG64's output, so a seed
// gives here the stream it gives in numpy.
//
// A negative seed is refused with std::invalid_argument, as numpy refuses it.
#include <cstdint>

namespace kinemora {

class NumpyGenerator {
 public:
  explicit NumpyGenerator(std::int64_t seed = 0);

  // Generator.random(): a double in [0, 1) from the top 53 bits of one output.
  double random();
  // Generator.uniform(low, high): low + (high - low) * random().
  double uniform(double low, double high);
  // Generator.integers(low, high) for the default int64 type: low to high - 1
  // (std::invalid_argument when high <= low). Ranges up to 2^32 values take
  // numpy's buffered 32-bit path (Lemire's rejection on 32-bit halves).
  std::int64_t integers(std::int64_t low, std::int64_t high);

  // One raw 64-bit output of PCG64 (XSL-RR).
  std::uint64_t next_uint64();
  // One 32-bit output: the low half of a fresh 64-bit output, then its high
  // half on the next call.
  std::uint32_t next_uint32();

 private:
  unsigned __int128 state_ = 0;
  unsigned __int128 increment_ = 0;
  bool has_uint32_ = false;
  std::uint32_t uint32_ = 0;
};

}  // namespace kinemora
