/*
 * Finds the root's closing tag by hopping from one '<' to the next, without parsing the XML, and
 * builds a new text with a block put in front of that tag.
 */
#include "kinemora/model/urdf_splice.hpp"

namespace kinemora::model {
namespace {

// The index just past the first `close` at or after `from`, or npos.
std::size_t past(std::string_view t, std::size_t from, std::string_view close) {
  const std::size_t e = t.find(close, from);
  return e == std::string_view::npos ? e : e + close.size();
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> urdf_root_closing_tag(std::string_view t) {
  std::optional<std::pair<std::size_t, std::size_t>> last;
  std::size_t i = t.find('<');
  while (i != std::string_view::npos) {
    std::size_t next = i + 1;
    if (t.compare(i, 4, "<!--") == 0) {
      // Resuming after the terminator keeps a tag quoted inside the section from counting.
      next = past(t, i + 4, "-->");
    } else if (t.compare(i, 9, "<![CDATA[") == 0) {
      next = past(t, i + 9, "]]>");
    } else if (t.compare(i, 2, "<?") == 0) {
      next = past(t, i + 2, "?>");
    } else if (t.compare(i, 7, "</robot") == 0) {
      std::size_t e = i + 7;
      while (e < t.size() && (t[e] == ' ' || t[e] == '\t' || t[e] == '\n' || t[e] == '\r')) ++e;
      // "</robots>" fails here because 's' is neither a blank nor '>'; the scan then goes on from
      // the next '<'.
      if (e < t.size() && t[e] == '>') {
        last = std::pair{i, e + 1};
        next = e + 1;
      }
    }
    // A section that is never closed ends the scan, but a closing tag found before it still
    // counts.
    if (next == std::string_view::npos) break;
    i = t.find('<', next);
  }
  return last;
}

std::optional<std::string> splice_before_robot_end(std::string_view urdf, std::string_view block) {
  const auto close = urdf_root_closing_tag(urdf);
  if (!close) return std::nullopt;
  if (block.empty()) return std::string(urdf);
  std::string out(urdf.substr(0, close->first));
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += block;
  if (block.back() != '\n') out += '\n';
  out += urdf.substr(close->first);
  return out;
}

}  // namespace kinemora::model
