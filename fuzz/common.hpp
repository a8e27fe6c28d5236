#pragma once
// The fuzz targets' shared shape: each defines LLVMFuzzerTestOneInput. Built
// with clang's -fsanitize=fuzzer, libFuzzer drives them; built with any other
// compiler, replay_main.cpp runs the files given on the command line (the
// seed corpora), so every target is also a plain regression run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A per-process file in the temp directory for targets whose reader takes a
// path; removed when the process ends, so replay runs leave nothing behind.
class ScratchFile {
 public:
  // The suffix stays last: readers choose the format by it.
  ScratchFile(const std::string& stem, const std::string& suffix)
      : path_(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + suffix)) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
