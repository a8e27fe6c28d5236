#pragma once
// Small text helpers shared by the core: UTF-8 decoding and the white-space
// and line-break rules Python's str uses, which settings files rely on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora {

// Strict UTF-8 decoding into code points; std::nullopt for any invalid
// sequence (overlong forms, surrogates, truncated sequences, > U+10FFFF).
std::optional<std::u32string> decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// White space in the Unicode sense (Python's str.isspace).
bool is_unicode_space(char32_t c) noexcept;
std::u32string_view strip_unicode(std::u32string_view text) noexcept;
std::u32string_view lstrip_unicode(std::u32string_view text) noexcept;

// Splits at every line boundary Python's str.splitlines knows: LF, CR LF, CR,
// VT, FF, FS, GS, RS, NEL, U+2028, U+2029. Line ends are dropped.
std::vector<std::u32string_view> split_lines_unicode(std::u32string_view text);

// Strips ASCII white space (space, \t, \n, \v, \f, \r) from both ends.
std::string strip_ascii_whitespace(std::string_view text);

}  // namespace kinemora
