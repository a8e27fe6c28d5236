#include "kinemora/jsonl_append.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kinemora/safe_path.hpp"

namespace kinemora {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err) {
  throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

// Holds an exclusive flock for one scope.
class FileLock {
 public:
  FileLock(int fd, const std::filesystem::path& path) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) fail("cannot lock", path, errno);
    }
  }
  ~FileLock() { ::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

void append_jsonl_record(const std::filesystem::path& path, std::string_view record) {
  append_jsonl_records(path, {std::string(record)});
}

void append_jsonl_records(const std::filesystem::path& path, const std::vector<std::string>& records) {
  if (records.empty()) return;
  std::size_t total = 0;
  for (const auto& record : records) {
    if (record.find_first_of("\n\r") != std::string::npos)
      throw std::invalid_argument("a JSON Lines record cannot hold a line break (log " + path.string() + ")");
    total += record.size() + 1;
  }
  // A log that is a symbolic link would append wherever the link points;
  // one that is a pipe or a device would block or hand the records to
  // whoever reads it (opening does not wait: O_NONBLOCK).
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd) fail(errno == ELOOP ? "will not append through the symbolic link" : "cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("cannot inspect", path, errno);
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error("will not append to " + path.string() + ": it is not a regular file (a pipe, device or folder)");
  const FileLock lock(fd.get(), path);
  if (::fstat(fd.get(), &st) != 0) fail("cannot inspect", path, errno);
  const off_t start = st.st_size;
  std::string data;
  data.reserve(total + 1);
  if (start > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, start - 1) != 1) fail("cannot read", path, errno);
    if (last != '\n') data += '\n';
  }
  for (const auto& record : records) {
    data.append(record);
    data += '\n';
  }

  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Cut back to the length at lock time so no partial record stays.
      if (::ftruncate(fd.get(), start) != 0) {
      }
      fail("cannot write", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kinemora
