// The calibration reader on an arbitrary file: a record or nothing, never a
// crash.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "common.hpp"
#include "kinemora/joints/calibration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile scratch("kinemora-fuzz-calibration", ".json");
  const std::filesystem::path& path = scratch.path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    kinemora::joints::load_calibration(path);
  } catch (const std::exception&) {
  }
  return 0;
}
