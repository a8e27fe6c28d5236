#pragma once
// A file the physics engine reads or writes by path, living only as long as
// its ScratchFile: MuJoCo takes file names, never buffers.
//
// Where it lives, in order of preference:
//   1. an unnamed file (O_TMPFILE) in the given folder, resolved under that
//      folder's guard (safe_path.hpp): it has no name to plant a link at, and
//      a killed run leaves nothing anywhere;
//   2. an unnamed file in the system temporary folder (the given folder
//      cannot hold one: read-only, or a file system without unnamed files);
//   3. a named file in a private folder "kinemora-sim-XXXXXX" of the system
//      temporary folder, removed on destruction (no unnamed files at all, or
//      no /proc to reach them by).
// path() is what the engine is given. write() replaces the content, read()
// returns it whole. Throws std::runtime_error when no place works.
#include <filesystem>
#include <string>
#include <string_view>

#include "kinemora/safe_path.hpp"

namespace kinemora::validate {

class ScratchFile {
 public:
  // `name`: the file name in case 3 (its suffix may matter to a reader).
  ScratchFile(const std::filesystem::path& folder, std::string_view name);
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  const std::string& path() const { return path_; }
  void write(std::string_view content);
  std::string read() const;

 private:
  void remove_named() noexcept;
  UniqueFd fd_;
  std::string path_;
  std::filesystem::path named_folder_;  // case 3 only
};

}  // namespace kinemora::validate
