#pragma once
// Small text helpers shared by the core: UTF-8 decoding and the white-space
// and line-break rules of Unicode text, which settings files rely on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora {

// Strict UTF-8 decoding into code points; std::nullopt for any invalid
// sequence (overlong forms, surrogates, truncated sequences, > U+10FFFF).
std::optional<std::u32string> decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// Lossy UTF-8 decoding: a valid sequence decodes as usual; every byte that
// starts no valid sequence becomes one U+FFFD and decoding resumes at the next
// byte. Valid input decodes exactly as decode_utf8 does.
std::u32string decode_utf8_lossy(std::string_view bytes);
// The same rule on bytes: valid UTF-8 out, unchanged when the input is valid.
std::string repair_utf8(std::string_view bytes);

// Unicode general categories: letters are Lu, Ll, Lt, Lm, Lo; numbers are Nd,
// Nl, No.
bool is_unicode_letter(char32_t c) noexcept;
bool is_unicode_letter_or_number(char32_t c) noexcept;

// Keeps every code point that is a Unicode letter or number, '_' or '-';
// every other code point, and every byte that starts no valid UTF-8 sequence,
// becomes one '_'. The result never holds a path separator, a dot or a
// control character, so it is safe as one file-name component (when not empty).
std::string replace_non_word_chars(std::string_view text);

// True when the first code point of `utf8` is a Unicode letter or '_'.
bool starts_with_letter_or_underscore(std::string_view utf8);

// White space in the Unicode sense (White_Space property and the separators).
bool is_unicode_space(char32_t c) noexcept;
std::u32string_view strip_unicode(std::u32string_view text) noexcept;
std::u32string_view lstrip_unicode(std::u32string_view text) noexcept;
// str.strip() of UTF-8 text: Unicode white space off both ends; text that is
// not valid UTF-8 is stripped of ASCII white space only.
std::string strip_utf8(std::string_view text);
// str.split() of UTF-8 text: the non-empty runs between Unicode white space,
// in order; text that is not valid UTF-8 is split at ASCII white space only.
std::vector<std::string> split_utf8_whitespace(std::string_view text);

// Splits at every Unicode line boundary: LF, CR LF, CR,
// VT, FF, FS, GS, RS, NEL, U+2028, U+2029. Line ends are dropped.
std::vector<std::u32string_view> split_lines_unicode(std::u32string_view text);

// Lower-cases ASCII letters only; every other byte (UTF-8 included) is kept,
// whatever the process locale.
std::string ascii_lower(std::string_view text);

// Strips ASCII white space (space, \t, \n, \v, \f, \r) from both ends.
std::string strip_ascii_whitespace(std::string_view text);

}  // namespace kinemora
