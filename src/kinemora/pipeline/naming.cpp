#include "kinemora/pipeline/naming.hpp"

#include <utf8proc.h>

namespace kinemora::pipeline {
namespace {

bool is_letter(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool is_letter_or_number(utf8proc_int32_t c) {
  if (is_letter(c)) return true;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string safe_name(std::string_view stem) {
  std::string out;
  out.reserve(stem.size());
  bool first_ok = false;
  bool first = true;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(stem.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(stem.size());
  while (pos < size) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &c);
    bool keep = false;
    if (n <= 0) {
      n = 1;  // an invalid byte is one character that becomes "_"
    } else {
      keep = c == '_' || c == '-' || is_letter_or_number(c);
    }
    if (keep) {
      out.append(stem.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
    } else {
      out += '_';
    }
    if (first) {
      first_ok = keep && (c == '_' || is_letter(c));
      if (!keep) first_ok = true;  // became "_", which may start a name
      first = false;
    }
    pos += n;
  }
  if (out.empty() || !first_ok) out = "robot_" + out;
  return out;
}

std::string robot_name_for(const std::optional<std::string>& option, std::string_view stem) {
  if (option && !option->empty()) return safe_name(*option);
  return safe_name(stem);
}

std::filesystem::path review_path_for(const std::filesystem::path& out_dir, const std::string& robot_name) {
  return out_dir / (robot_name + ".review.json");
}

}  // namespace kinemora::pipeline
