/*
 * Loads a robot description and returns either plain URDF text or the reason there is none.
 * expand_xacro_if_needed reads the bytes, checks the encoding, normalises line ends and then lets
 * is_xacro choose between passing the text through and expanding the file. Read and expansion
 * failures come back in the result's error, while text that is not UTF-8 is thrown.
 */
#include "kinemora/ros2/doctor/xacro_expand.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "kinemora/errors.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::doctor {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kXacroSignatures = {"xacro:", "${", "$("};

// The whole file, or the system's reason for refusing it.
std::optional<std::string> read_bytes(const fs::path& path, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reason is copied before close, which may overwrite errno.
      reason = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    // Zero bytes means end of file, so an empty file gives an empty string, not nullopt.
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// "\r\n" and a lone "\r" read as "\n".
std::string universal_newlines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skipping the "\n" of a pair keeps it one line end: "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

// The name decides first, in any letter case, so arm.urdf.XACRO is xacro whatever it holds.
// Otherwise one marker anywhere in the text is enough, even inside an XML comment; a null text
// leaves only the name test.
bool is_xacro(const fs::path& path, const std::string* text) {
  std::string name = path.filename().string();
  for (char& c : name) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  // The size test keeps the subtraction from wrapping on names shorter than the suffix.
  if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".xacro") == 0) return true;
  if (text == nullptr) return false;
  for (const std::string_view marker : kXacroSignatures) {
    if (text->find(marker) != std::string::npos) return true;
  }
  return false;
}

// The seam to the xacro engine: this build has none, so every xacro input is
// reported as not expandable.
std::string expand_xacro_file(const fs::path& path) {
  throw XacroExpansionError("no xacro engine in this build to expand " + path.string());
}

ExpandedInput expand_xacro_if_needed(const fs::path& path) {
  ExpandedInput out;
  std::string reason;
  const std::optional<std::string> bytes = read_bytes(path, reason);
  if (!bytes) {
    out.error = "could not read " + path.string() + ": " + reason;
    return out;
  }
  if (!decode_utf8(*bytes)) throw std::runtime_error(path.string() + " is not valid UTF-8 text");
  std::string text = universal_newlines(*bytes);
  out.was_xacro = is_xacro(path, &text);
  if (!out.was_xacro) {
    out.urdf_text = std::move(text);
    return out;
  }
  try {
    // The expander gets the path, not the normalised text. If it throws, urdf_text stays empty
    // while was_xacro remains true.
    out.urdf_text = expand_xacro_file(path);
  } catch (const KinemoraError& e) {
    out.error = "xacro expansion failed: " + std::string(e.type_name()) + ": " + e.message();
  } catch (const std::exception& e) {
    out.error = std::string("xacro expansion failed: ") + e.what();
  }
  return out;
}

}  // namespace kinemora::ros2::doctor
