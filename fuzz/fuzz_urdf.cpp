// The URDF reader on arbitrary text: it may refuse, never crash.
#include <exception>

#include "common.hpp"
#include "kinemora/engine/urdf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    kinemora::engine::parse_urdf_text(as_text(data, size));
  } catch (const std::exception&) {
  }
  return 0;
}
