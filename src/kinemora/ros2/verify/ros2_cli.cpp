/*
 * Builds argument lists for the `ros2` program from the fixed table and turns its printed answers
 * into plain strings. Nothing is run here; callers pass in text they have already captured. The
 * list readers share stripped_lines, which decodes the text, so invalid bytes become replacement
 * characters instead of errors.
 */
#include "kinemora/ros2/verify/ros2_cli.hpp"

#include <stdexcept>

#include "kinemora/text.hpp"

namespace kinemora::ros2::verify {

std::vector<std::string> stripped_lines(std::string_view text) {
  std::vector<std::string> out;
  const std::u32string decoded = decode_utf8_lossy(text);
  for (const std::u32string_view line : split_lines_unicode(decoded)) {
    const std::u32string_view s = strip_unicode(line);
    if (!s.empty()) out.push_back(encode_utf8(s));
  }
  return out;
}

std::vector<std::string> ros2_command(std::string_view name, const std::vector<std::string>& rest) {
  for (const Ros2Command& c : kRos2Commands) {
    if (c.name != name) continue;
    // Copied, because the table's words are constant views and the caller's extra arguments go
    // after them: "launch" with {"a", "b"} gives ros2 launch a b.
    std::vector<std::string> argv(c.words.begin(), c.words.end());
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
  }
  throw std::invalid_argument("no ros2 command named '" + std::string(name) + "'");
}

std::string strip_ansi_colours(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      // A sequence counts only once its 'm' is reached. For ESC "[2K" the scan stops at 'K', so
      // the ESC is copied and the rest follows as ordinary text.
      if (j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string read_pkg_prefix(std::string_view out) { return strip_utf8(out); }

std::vector<std::string> read_node_list(std::string_view out) { return stripped_lines(out); }

std::vector<std::pair<std::string, std::string>> read_controller_list(std::string_view out) {
  std::vector<std::pair<std::string, std::string>> controllers;
  // Colours go first, since a reset code after the last word would otherwise become part of the
  // state.
  for (const std::string& line : stripped_lines(strip_ansi_colours(out))) {
    const std::u32string text = decode_utf8_lossy(line);
    std::size_t tail = text.size();
    while (tail > 0 && !is_unicode_space(text[tail - 1])) --tail;
    // The line is already stripped, so the last word ends at its end; reaching 0 means no white
    // space was found.
    if (tail == 0) continue;  // one word only
    std::size_t head_end = tail;
    while (head_end > 0 && is_unicode_space(text[head_end - 1])) --head_end;
    std::u32string_view head(text.data(), head_end);
    // "arm[x/Y]  active" splits into head "arm[x/Y]" and state "active", and this cut leaves the
    // name "arm".
    if (const auto bracket = head.find(U'['); bracket != std::u32string_view::npos) head = head.substr(0, bracket);
    const std::string name = encode_utf8(strip_unicode(head));
    const std::string state = encode_utf8(std::u32string_view(text).substr(tail));
    bool replaced = false;
    for (auto& [known, known_state] : controllers)
      if (known == name) {
        known_state = state;
        replaced = true;
      }
    if (!replaced) controllers.emplace_back(name, state);
  }
  return controllers;
}

}  // namespace kinemora::ros2::verify
