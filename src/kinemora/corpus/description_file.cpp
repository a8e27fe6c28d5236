/*
 * Loads a file under a byte cap and reduces it to valid UTF-8. The reader opens the path first and
 * inspects the open descriptor, so the type and size checks apply to the very file that is then
 * read. A failure at any stage fills the error string, and the text is set only when that string
 * stayed empty. The cleaner measures one sequence at a time and copies or skips it.
 */
#include "kinemora/corpus/description_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kinemora::corpus {

namespace {

std::string os_error(int err, const std::filesystem::path& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
}

// Length of the valid UTF-8 sequence starting at bytes[i], 0 when none.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // These bounds apply to the second byte only; four lead bytes narrow them. E0 80 80 fails
  // because E0 needs at least A0 (else overlong), and ED A0 80 fails because ED allows at most 9F
  // (else a surrogate).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation checks, which would otherwise read past the end of a
  // sequence cut short.
  if (i + n > bytes.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence_length(bytes, i);
    if (n == 0) {
      // Skips one byte only, so what follows a broken lead is tried afresh: C3 41 loses C3 and
      // keeps 41.
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

DescriptionText read_description_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  DescriptionText result;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = os_error(errno, path);
    return result;
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) != 0) {
    result.error = os_error(errno, path);
  } else if (S_ISDIR(st.st_mode)) {
    result.error = os_error(EISDIR, path);
  } else if (!S_ISREG(st.st_mode)) {
    result.error = "not a regular file: '" + path.string() + "'";
  } else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    result.error = "larger than " + std::to_string(max_bytes) + " bytes: '" + path.string() + "'";
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        // An interrupted read has transferred nothing, so it is simply repeated.
        if (errno == EINTR) continue;
        result.error = os_error(errno, path);
        break;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      // Checked after each append, so the buffer exceeds the cap by at most one chunk; a file of
      // exactly max_bytes passes.
      if (bytes.size() > max_bytes) {  // the file grew while being read
        result.error = "larger than " + std::to_string(max_bytes) + " bytes: '" + path.string() + "'";
        break;
      }
    }
  }
  ::close(fd);
  if (result.error.empty()) result.text = drop_invalid_utf8(bytes);
  return result;
}

}  // namespace kinemora::corpus
