/*
 * Converts between UTF-8 and code points and builds trimming, splitting, repair and name clean-up
 * on top. decode_utf8 is the strict base: it accepts the whole input or nothing. Functions that
 * must cope with broken bytes either fall back to ASCII rules or step through the text with
 * valid_sequence_at, one sequence or one bad byte at a time. Functions returning u32string_view
 * give views into the caller's text, which must outlive them.
 */
#include "kinemora/text.hpp"

#include <utf8proc.h>

namespace kinemora {

// Gives no value at the first malformed sequence, and an empty string for empty input. The bytes
// E2 82 AC decode as 0x2, then 0x82, then 0x20AC, each step shifting in six bits.
std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // The lead byte fixes three things: how many bytes follow, its own payload bits, and the
    // smallest code point that needs this length.
    int extra = 0;
    char32_t cp = 0;
    char32_t min_cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
      extra = 1;
      cp = b0 & 0x1F;
      min_cp = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2;
      cp = b0 & 0x0F;
      min_cp = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3;
      cp = b0 & 0x07;
      min_cp = 0x10000;
    } else {
      // A stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up cannot start a
      // sequence.
      return std::nullopt;
    }
    // The sequence would run past the end of the input; checked before the loop below reads those
    // bytes.
    if (i + static_cast<std::size_t>(extra) >= bytes.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char b = byte(i + k);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode and surrogates. C0 AF, for instance, yields
    // 0x2F, which is below the 0x80 minimum for two bytes.
    if (cp < min_cp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Does not check its input: surrogates or values above 0x10FFFF would be written as bytes that
// decode_utf8 refuses.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Includes the control separators 0x1C to 0x1F, which the ASCII whitespace sets further down leave
// out. The zero-width space 0x200B is not a space here, as the range ends at 0x200A.
bool is_unicode_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string_view lstrip_unicode(std::u32string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size() && is_unicode_space(text[begin])) ++begin;
  return text.substr(begin);
}

std::u32string_view strip_unicode(std::u32string_view text) noexcept {
  text = lstrip_unicode(text);
  std::size_t end = text.size();
  while (end > 0 && is_unicode_space(text[end - 1])) --end;
  return text.substr(0, end);
}

// Lines come without their break characters. A break at the very end adds no empty line, but two
// in a row do: "a\r\n\nb" gives "a", "" and "b", and "a\n" gives just "a".
std::vector<std::u32string_view> split_lines_unicode(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    const bool is_break = c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C ||
                          c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!is_break) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    // A CR followed by LF is one break, so both are skipped together; otherwise the LF would add
    // an empty line.
    i += (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Only A to Z change. Bytes of multi-byte UTF-8 characters lie outside that range, so they pass
// through intact and the length stays the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Text that is not valid UTF-8 is trimmed of ASCII whitespace only, and its other bytes are kept
// unrepaired.
std::string strip_utf8(std::string_view text) {
  if (const auto decoded = decode_utf8(text)) return encode_utf8(strip_unicode(*decoded));
  return strip_ascii_whitespace(text);
}

// Runs of whitespace count as one separator, and none at the ends produce empty words. Blank input
// gives an empty list.
std::vector<std::string> split_utf8_whitespace(std::string_view text) {
  std::vector<std::string> out;
  if (const auto decoded = decode_utf8(text)) {
    std::u32string word;
    for (const char32_t c : *decoded) {
      if (!is_unicode_space(c)) {
        word += c;
      } else if (!word.empty()) {
        out.push_back(encode_utf8(word));
        word.clear();
      }
    }
    if (!word.empty()) out.push_back(encode_utf8(word));
    return out;
  }
  // Fallback for invalid UTF-8: splits on bytes, so the words keep their malformed parts.
  constexpr std::string_view ws = " \t\n\v\f\r";
  std::size_t at = text.find_first_not_of(ws);
  while (at != std::string_view::npos) {
    const std::size_t end = text.find_first_of(ws, at);
    out.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? end : text.find_first_not_of(ws, end);
  }
  return out;
}

std::string strip_ascii_whitespace(std::string_view text) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto begin = text.find_first_not_of(ws);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(ws);
  // `end` is the index of the last kept character, hence the + 1: for " ab " begin is 1 and end is
  // 2, a length of 2.
  return std::string(text.substr(begin, end - begin + 1));
}

namespace {

// Length of the valid UTF-8 sequence that starts at bytes[i], or 0.
std::size_t valid_sequence_at(std::string_view bytes, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(bytes[i]);
  // The lead byte only proposes a length; decode_utf8 then judges the sequence, so C0 gets length
  // 2 here and is refused below.
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > bytes.size()) return 0;
  const auto one = decode_utf8(bytes.substr(i, len));
  if (!one || one->size() != 1) return 0;
  cp = (*one)[0];
  return len;
}

}  // namespace

// Each byte that starts no valid sequence becomes one U+FFFD and decoding resumes at the next
// byte. A cut-off E2 82 therefore gives two replacement characters.
std::u32string decode_utf8_lossy(std::string_view bytes) {
  if (auto strict = decode_utf8(bytes)) return *strict;
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = valid_sequence_at(bytes, i, cp);
    out += len > 0 ? cp : U'\uFFFD';
    i += len > 0 ? len : 1;
  }
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  if (decode_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8_lossy(bytes));
}

// True for the five letter categories. Combining marks are not letters, which also matters to
// replace_non_word_chars.
bool is_unicode_letter(char32_t c) noexcept {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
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

bool is_unicode_letter_or_number(char32_t c) noexcept {
  if (is_unicode_letter(c)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Looks at the first character only; empty text or a malformed start gives false.
bool starts_with_letter_or_underscore(std::string_view utf8) {
  if (utf8.empty()) return false;
  char32_t cp = 0;
  if (valid_sequence_at(utf8, 0, cp) == 0) return false;
  return cp == U'_' || is_unicode_letter(cp);
}

// Replaces each unwanted character, or each malformed byte, with one underscore and does not merge
// runs: "a /b" becomes "a__b". Letters and digits of any script stay, but a combining accent is
// replaced, so "e" followed by U+0301 becomes "e_".
std::string replace_non_word_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = valid_sequence_at(text, i, cp);
    if (len > 0 && (cp == U'_' || cp == U'-' || is_unicode_letter_or_number(cp)))
      out.append(text.substr(i, len));
    else
      out.push_back('_');
    i += len > 0 ? len : 1;
  }
  return out;
}

}  // namespace kinemora
