// The STEP text scanner behind the declared-pair reader, on arbitrary text.
#include <exception>

#include "common.hpp"
#include "kinemora/ingest/step/step_mates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    kinemora::ingest::step::mates_from_text(as_text(data, size));
  } catch (const std::exception&) {
  }
  return 0;
}
