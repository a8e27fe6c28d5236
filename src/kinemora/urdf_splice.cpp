/*
 * Inserts the block by cutting the text at one byte offset, without parsing any XML.
 */
#include "kinemora/urdf_splice.hpp"

namespace kinemora {

std::optional<std::string> splice_before_robot_end(std::string_view urdf, std::string_view block) {
  const auto close = urdf.rfind("</robot>");
  if (close == std::string_view::npos) return std::nullopt;
  if (block.empty()) return std::string(urdf);
  std::string out(urdf.substr(0, close));
  // An empty prefix gets no line feed, so the result then starts with the block.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += block;
  if (block.back() != '\n') out += '\n';
  out += urdf.substr(close);
  return out;
}

}  // namespace kinemora
