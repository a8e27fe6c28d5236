#include "kinemora/pipeline/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "kinemora/errors.hpp"

namespace kinemora::pipeline {
namespace {

// Folders this thread holds; a nested entry for one of them takes no second
// lock (flock would make it wait on its own caller).
std::set<std::string>& held_here() {
  thread_local std::set<std::string> held;
  return held;
}

}  // namespace

OutputFolderLock::OutputFolderLock(const std::filesystem::path& dir) : guard_(dir), flush_(dir) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  const std::string key = ec ? std::filesystem::absolute(dir).string() : canonical.string();
  if (held_here().count(key)) return;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw OutputDirError("Output folder '" + dir.string() + "' cannot be opened: " + std::strerror(errno) + ".");
  int rc;
  do rc = ::flock(fd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    throw OutputDirError("Output folder '" + dir.string() + "' cannot be locked: " + std::strerror(err) + ".");
  }
  fd_ = fd;
  key_ = key;
  held_here().insert(key_);
}

OutputFolderLock::~OutputFolderLock() {
  if (fd_ < 0) return;
  held_here().erase(key_);
  ::close(fd_);  // releases the lock
}

void flush_output_folder(const std::filesystem::path& dir) { DeferredFlush(dir).flush(); }

}  // namespace kinemora::pipeline
