#pragma once
// A folder of its own under the system temporary folder, made with mode 0700
// by mkdtemp and removed with everything in it when the guard goes (links
// themselves, never what they point to).
#include <filesystem>
#include <string_view>

namespace kinemora {

class TempFolder {
 public:
  // "<tmp>/<prefix>XXXXXX"; std::runtime_error when it cannot be made.
  explicit TempFolder(std::string_view prefix = "kinemora-");
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  // Removes it now; true when it is gone.
  bool remove();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kinemora
