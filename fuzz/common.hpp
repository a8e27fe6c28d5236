#pragma once
// The fuzz targets' shared shape: each defines LLVMFuzzerTestOneInput. Built
// with clang's -fsanitize=fuzzer, libFuzzer drives them; built with any other
// compiler, replay_main.cpp runs the files given on the command line (the
// seed corpora), so every target is also a plain regression run.
#include <cstddef>
#include <cstdint>
#include <string_view>

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
