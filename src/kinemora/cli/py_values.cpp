/*
 * Turns JSON values into the text Python prints for them and pads text to a column.
 */
#include "kinemora/cli/py_values.hpp"

#include "kinemora/corpus/python_json.hpp"
#include "kinemora/text.hpp"

namespace kinemora::cli {

std::string py_repr(const Json& value) { return corpus::python_display(value); }

std::string py_str(const Json& value) { return value.is_string() ? value.get<std::string>() : py_repr(value); }

std::string ljust(std::string_view text, std::size_t width) {
  // Counts code points, not bytes: "é" at width 3 gets two spaces, although it is two bytes long.
  const std::size_t length = decode_utf8_lossy(text).size();
  std::string out(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

}  // namespace kinemora::cli
