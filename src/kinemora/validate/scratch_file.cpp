/*
 * Gives the engine a path while this object works on the same file through its descriptor. The
 * constructor tries the unnamed places first and falls back to a named file; named_folder_ is
 * non-empty only in that last case and marks what must be deleted. write and read use explicit
 * offsets, so neither depends on where the other stopped.
 */
#include "kinemora/validate/scratch_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kinemora::validate {
namespace fs = std::filesystem;

ScratchFile::ScratchFile(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  const fs::path system_temp = fs::temp_directory_path(ec);
  for (const fs::path& where : {folder, system_temp}) {
    // Either entry can be empty: the caller's folder, or the system one when its lookup failed.
    if (where.empty()) continue;
    UniqueFd fd = open_anonymous_file_in(where);
    if (!fd) continue;
    std::string path = anonymous_file_path(fd.get());
    if (path.empty()) break;  // no /proc: no other way in
    // The descriptor is kept for the object's whole life, because closing it would end an unnamed
    // file.
    fd_ = std::move(fd);
    path_ = std::move(path);
    return;
  }
  std::string pattern = ((ec ? fs::path("/tmp") : system_temp) / "kinemora-sim-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder for the physics engine: " +
                             std::string(std::strerror(errno)));
  named_folder_ = buf.data();
  const fs::path file = named_folder_ / std::string(name);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, since the clean-up may change errno. The clean-up is explicit because a
    // constructor that throws does not run the destructor.
    const int err = errno;
    remove_named();
    throw std::runtime_error("cannot create a temporary file for the physics engine: " + std::string(std::strerror(err)));
  }
  fd_ = UniqueFd(fd);
  path_ = file.string();
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), named_folder_(std::move(other.named_folder_)) {
  // A moved-from path need not be empty; left set, the old object's destructor would delete the
  // folder the new one uses.
  other.named_folder_.clear();
}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    remove_named();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    named_folder_ = std::move(other.named_folder_);
    other.named_folder_.clear();
  }
  return *this;
}

ScratchFile::~ScratchFile() { remove_named(); }

void ScratchFile::remove_named() noexcept {
  if (named_folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(named_folder_, ec);
  named_folder_.clear();
}

void ScratchFile::write(std::string_view content) {
  // Reads errno, so it must be called straight after the failing call.
  const auto fail = [&] {
    throw std::runtime_error("cannot write the physics engine's temporary file: " + std::string(std::strerror(errno)));
  };
  if (::ftruncate(fd_.get(), 0) != 0) fail();
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pwrite(fd_.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    // A write may be partial: if 4 of 10 bytes went out, the next round starts at offset 4.
    done += static_cast<std::size_t>(n);
  }
}

std::string ScratchFile::read() const {
  std::string out;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw std::runtime_error("cannot read the physics engine's temporary file: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace kinemora::validate
