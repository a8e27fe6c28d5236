/*
 * Reads a robot description from disk, decides from its name and content whether it needs
 * expansion, and hands back either the text itself or the expander's output. The bytes pass a
 * UTF-8 check and then newline folding before the content test, so that test and the expander both
 * see "\n" line ends. Read failures and expansion failures travel in the result's error field,
 * while invalid UTF-8 leaves as an exception.
 */
#include "kinemora/xacro/detect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kinemora/text.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/expander.hpp"

namespace kinemora::xacro {

namespace {

// The whole file, or the system's reason for refusing it.
std::optional<std::string> read_all(const std::filesystem::path& path, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived, so the read is retried instead of
      // being reported as a failure.
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Line ends as a text-mode reader sees them: "\r\n" and "\r" become "\n".
std::string universal_newlines(const std::string& text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r') {
      out += '\n';
      // Swallows the second half of a pair, so "a\r\nb\rc" becomes "a\nb\nc" with no extra empty
      // line.
      if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
    } else {
      out += text[k];
    }
  }
  return out;
}

}  // namespace

bool is_xacro(const std::filesystem::path& path, std::optional<std::string_view> text) {
  const std::string name = ascii_lower(path.filename().string());
  // The length test comes first because size() - 6 would wrap around for a shorter name.
  if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".xacro") == 0) return true;
  if (!text) return false;
  for (std::string_view marker : kXacroContentSignatures) {
    if (text->find(marker) != std::string_view::npos) return true;
  }
  return false;
}

ExpansionResult expand_xacro_if_needed(const std::filesystem::path& path, Inputs inputs) {
  ExpansionResult result;
  std::string reason;
  std::optional<std::string> bytes = read_all(path, reason);
  if (!bytes) {
    result.error = "could not read " + path.string() + ": " + reason;
    return result;
  }
  if (!decode_utf8(*bytes)) throw UnicodeDecodeError(path.string() + " is not valid UTF-8");
  const std::string text = universal_newlines(*bytes);
  if (!is_xacro(path, text)) {
    result.urdf_text = text;
    return result;
  }
  // Set before the expansion starts, so a failed expansion still reports that the file was xacro.
  result.was_xacro = true;
  try {
    result.urdf_text = expand_text(text, path, std::move(inputs));
  } catch (const KinemoraError& e) {
    result.urdf_text.clear();
    result.error = "xacro expansion failed: " + std::string(e.type_name()) + ": " + e.message();
  }
  return result;
}

}  // namespace kinemora::xacro
