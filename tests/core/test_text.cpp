/*
 * Checks the text helpers on valid, broken and non-ASCII UTF-8: repair, file stems, name starts
 * and lowercasing.
 */
#include "kinemora/text.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/fs.hpp"

namespace kinemora {
namespace {

TEST(LossyUtf8, OneReplacementPerByteThatStartsNoValidSequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Literals are split after some hex escapes because an escape takes every hex digit that
  // follows, and b is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Träger", "Träger"},                        // valid text is unchanged
      {"a\xFF" "b", "a" + fffd + "b"},             // a stray byte
      {"\xE2\x82", fffd + fffd},                   // truncated sequence: each byte
      {"\xED\xA0\x80", fffd + fffd + fffd},        // encoded surrogate
      {"\xC0\xAF", fffd + fffd},                   // overlong '/'
      {"\xFF" "é", fffd + "é"},                    // a valid sequence after a bad byte survives
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(repair_utf8(in), want) << in;
  // Decoding follows the same rule as repair, but yields code points: one replacement, then the
  // intact é.
  EXPECT_EQ(decode_utf8_lossy("\xFF" "é"), (std::u32string{U'\uFFFD', U'é'}));
}

TEST(FileStem, KeepsWordCharactersAndNeverLeavesTheFolder) {
  // Dots, separators, spaces, control characters and bad bytes each become one underscore, so
  // ../evil gains three. Letters outside ASCII stay, and an empty name becomes "part".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../evil", "___evil"}, {"..", "__"},         {".", "_"},       {"", "part"},
      {"a\\b", "a_b"},        {"a\x01" "b", "a_b"}, {"ok\xFF", "ok_"}, {"Plate 2", "Plate_2"},
      {"Träger-1", "Träger-1"}, {"軸_3", "軸_3"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_stem(in), want) << in;
}

TEST(NameStart, LetterOrUnderscore) {
  EXPECT_TRUE(starts_with_letter_or_underscore("_x"));
  // The first character is judged as a whole, not by its first byte, so Ä counts as a letter.
  EXPECT_TRUE(starts_with_letter_or_underscore("Ärm"));
  EXPECT_FALSE(starts_with_letter_or_underscore("3arm"));
  EXPECT_FALSE(starts_with_letter_or_underscore("-arm"));
  EXPECT_FALSE(starts_with_letter_or_underscore(""));
}

}  // namespace
}  // namespace kinemora

namespace kinemora {
namespace {

// Accented capitals stay as they are, so this is no general case folding.
TEST(AsciiLower, LowersAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("M3 BOLT_x"), "m3 bolt_x");
  EXPECT_EQ(ascii_lower("\xc3\x84rm"), "\xc3\x84rm");  // "Ärm": UTF-8 bytes untouched
  EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace
}  // namespace kinemora
