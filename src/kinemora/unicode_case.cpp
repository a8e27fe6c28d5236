/*
 * Maps each code point through utf8proc_tolower on its own, so positions in the result match
 * positions in the input.
 */
#include "kinemora/unicode_case.hpp"

#include <utf8proc.h>

namespace kinemora {

std::u32string lower_unicode(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  return out;
}

}  // namespace kinemora
