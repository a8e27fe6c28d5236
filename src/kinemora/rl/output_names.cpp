/*
 * Checks robot names as file names and rewrites free text byte by byte into ASCII forms for
 * generated code.
 */
#include "kinemora/rl/output_names.hpp"

#include <cctype>

#include "kinemora/escape.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::rl {

namespace {
// The cast matters because std::isalnum is undefined for negative char values.
bool ascii_identifier_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && (std::isalnum(u) || c == '_');
}
}  // namespace

void check_output_name(std::string_view robot) {
  if (!is_safe_path_component(robot))
    throw UnsafePathError("robot name " + quote_for_message(robot) + " cannot name a file: it must be one plain name");
}

std::string python_identifier(std::string_view text, std::string_view lead) {
  std::string out;
  // Works on bytes, so one two-byte UTF-8 letter becomes two underscores.
  for (char c : text) out += ascii_identifier_char(c) ? c : '_';
  // With lead "_", "2arm" becomes "_2arm" and empty text becomes "_".
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = std::string(lead) + out;
  return out;
}

std::string docstring_safe(std::string_view text) {
  std::string out;
  for (char c : text) out += ascii_identifier_char(c) || c == ' ' || c == '.' || c == '-' ? c : '_';
  return out;
}

std::string ros_node_name(std::string_view text) { return python_identifier(text, "_"); }

}  // namespace kinemora::rl
