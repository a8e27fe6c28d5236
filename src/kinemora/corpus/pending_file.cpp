/*
 * Streams lines into a temporary sibling of the target and swaps it in on commit; done_ tells the
 * destructor whether that sibling must still be removed.
 */
#include "kinemora/corpus/pending_file.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "kinemora/safe_path.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;

PendingFile::PendingFile(fs::path target) : target_(std::move(target)) {
  temp_ = target_.parent_path() / ("." + target_.filename().string() + "." + temporary_file_name());
  stream_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!stream_) throw std::runtime_error("could not write " + temp_.string());
}

PendingFile::~PendingFile() {
  if (!done_) {
    stream_.close();
    // The non-throwing overload, because an exception must not leave a destructor.
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

void PendingFile::line(std::string_view text) {
  stream_ << text << '\n';
  if (!stream_) throw std::runtime_error("could not write " + temp_.string());
}

void PendingFile::commit() {
  // Closing flushes buffered text, so a late write error shows here, before the target is
  // replaced.
  stream_.close();
  if (!stream_) throw std::runtime_error("could not write " + temp_.string());
  fs::rename(temp_, target_);
  done_ = true;
}

}  // namespace kinemora::corpus
