#pragma once
// A table written line by line under a temporary name in its target's folder
// and renamed into place by commit(), so readers see the earlier table or the
// whole new one, never a part. Destroyed uncommitted (a failed build), the
// temporary file is removed and the earlier table stays as it was. Write
// failures throw std::runtime_error naming the file.
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kinemora::corpus {

class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes `text` and a line feed.
  void line(std::string_view text);
  void commit();

 private:
  std::filesystem::path target_, temp_;
  std::ofstream stream_;
  bool done_ = false;
};

}  // namespace kinemora::corpus
