/*
 * Covers the reading of numbers from text in two forms: parse_floats, which fills a list of fixed
 * length and puts a default wherever it has no number, and optional_float, which takes the whole
 * text as one number or gives nothing. Tables fix the chosen edge cases by hand. A last test feeds
 * generated tokens to optional_float and to Python's float() and requires the same answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kinemora/number_lists.hpp"
#include "kinemora/number_format.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal values, NaN matching NaN and the sign of zero compared.
void expect_same(const std::vector<double>& got, const std::vector<double>& want, const std::string& label) {
  // ASSERT_EQ leaves only this helper, not the calling test, but that is enough to keep the loop
  // below from indexing past a shorter list.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN equals nothing, itself included, so it needs its own check.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << label << " [" << i << "]";
    } else {
      EXPECT_EQ(got[i], want[i]) << label << " [" << i << "]";
      EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << label << " [" << i << "]";
    }
  }
}

TEST(ParseFloats, FixedLengthListsFromAttributeText) {
  // No value in text means an absent attribute, which is a case apart from an empty one.
  struct Case {
    std::optional<std::string> text;
    int n;
    double fallback;
    std::vector<double> want;
  };
  // A token that cannot be read keeps its place and takes the default: "1 abc 3" gives 1, 0, 3.
  // Two commas in a row hold no token between them, so in "1,,2" the 2 moves up to second place
  // and the third is filled. A semicolon does not separate, which makes "1;2;3" a single
  // unreadable token. Tokens beyond n are ignored.
  const std::vector<Case> cases = {
      {"1 2", 3, 0.0, {1.0, 2.0, 0.0}},
      {"1,2,3,4", 3, 0.0, {1.0, 2.0, 3.0}},
      {"1 abc 3", 3, 0.0, {1.0, 0.0, 3.0}},
      {"1,,2", 3, 0.0, {1.0, 2.0, 0.0}},
      {std::nullopt, 3, 1.0, {1.0, 1.0, 1.0}},
      {"", 3, 1.0, {1.0, 1.0, 1.0}},
      {"   ", 3, 0.0, {0.0, 0.0, 0.0}},
      {"1;2;3", 3, 0.0, {0.0, 0.0, 0.0}},
      {"1e-3,-2.5E2 nan", 3, 0.0, {0.001, -250.0, kNaN}},
      // Separators: any run of commas and (Unicode) white space.
      {"\t0\n0 ,\r1 ", 3, 9.0, {0.0, 0.0, 1.0}},
      {"1\xC2\xA0" "2\xE2\x80\x83" "3", 3, 0.0, {1.0, 2.0, 3.0}},
      // Number syntax per token.
      {".5 2. +2.5E2", 3, 0.0, {0.5, 2.0, 250.0}},
      {"1_000 1_0.2_5 1e1_0", 3, 0.0, {1000.0, 10.25, 1e10}},
      {"1__0 _1 1_", 3, 7.0, {7.0, 7.0, 7.0}},
      {"0x10 1e 1e+", 3, 7.0, {7.0, 7.0, 7.0}},
      {"-inf INFINITY -NaN", 3, 0.0, {-kInf, kInf, kNaN}},
      {"nan(1) infinit .", 3, 7.0, {7.0, 7.0, 7.0}},
      {"-0 1e400 -1e-400", 3, 7.0, {-0.0, kInf, -0.0}},
      // Only ASCII digits; a non-ASCII token and invalid UTF-8 give the default.
      {"\xD9\xA1 1\xFF" "2 3", 3, 7.0, {7.0, 7.0, 3.0}},
      // Counts of zero or less give an empty list.
      {"1 2 3", 0, 0.0, {}},
      {"1 2 3", -2, 0.0, {}},
  };
  for (const auto& c : cases) {
    const std::string label = c.text ? "'" + *c.text + "'" : "absent";
    // The view points into the string held by cases, which outlives the call.
    const auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    expect_same(parse_floats(text, c.n, c.fallback), c.want, label);
  }
}

TEST(ParseFloats, EmbeddedNulAndLongTextNeverThrow) {
  // The length of 5 keeps the NUL in the string, and the literal is split because "\02" would be
  // read as one octal escape. The NUL does not separate, so the first token is unreadable and
  // gives 0, and the second gives 3.
  const std::string nul("1\0" "2 3", 5);
  expect_same(parse_floats(std::string_view(nul), 2), {0.0, 3.0}, "NUL");
  // The text ends in a comma, which must not count as one more token.
  std::string many;
  for (int i = 0; i < 10000; ++i) many += std::to_string(i) + ",";
  const auto values = parse_floats(std::string_view(many), 10000);
  EXPECT_EQ(values.front(), 0.0);
  EXPECT_EQ(values.back(), 9999.0);
}

TEST(OptionalFloat, WholeTextOrAbsent) {
  EXPECT_EQ(optional_float(" 2.5 "), 2.5);
  // The underscore only groups digits: -15e-1 is -1.5. White space at both ends is trimmed.
  EXPECT_EQ(optional_float("\n-1_5e-1\t"), -1.5);
  EXPECT_EQ(optional_float("+inf"), kInf);
  EXPECT_TRUE(std::isnan(*optional_float("nan")));
  EXPECT_TRUE(std::isnan(*optional_float("-NaN")));
  // A comma separates in parse_floats, but here "1," is simply not a number. Hexadecimal, a bare
  // exponent and a trailing NUL are refused as well.
  for (const std::string& bad : std::vector<std::string>{"", "   ", "abc", "1 2", "1,", "0x1p3", "1e", "--1", "1\xFF",
                                std::string("1\0", 2)}) {
    EXPECT_EQ(optional_float(std::string_view(bad)), std::nullopt) << "'" << bad << "'";
  }
  EXPECT_EQ(optional_float(std::nullopt), std::nullopt);
}

// The number syntax is Python's float() syntax: thousands of generated
// tokens (digits, underscores, dots, exponents, signs, words) must be read the
// same, value for value, or refused the same.
TEST(OptionalFloat, AgreesWithPythonFloatOnGeneratedTokens) {
  const std::vector<std::string> pieces = {"0", "1", "5", "9", "_", ".", "e", "E", "+", "-",
                                           "inf", "nan", "infinity", "INF", "x", " "};
  // The seed is fixed, and the standard fixes what mt19937 yields for it. Taking remainders
  // instead of using a library distribution keeps the tokens the same everywhere.
  std::mt19937 rng(5);
  // Added by hand because chance would hardly produce them: the smallest subnormal and normal
  // doubles, the largest finite one and a value just beyond it that becomes infinity, and
  // 9007199254740993, which is 2^53 + 1 and has no exact double.
  std::vector<std::string> tokens = {"1e1_0", "1_0.2_5", "1__0", "0_1", "00", "1.e5", "1.e", ".e5", "+.5", "-.",
                                     "1e+0_1", "1e_1", "infinityy", "+-1", "1e400", "-1e-400", "4.9e-324",
                                     "2.2250738585072014e-308", "1.7976931348623157e308", "1.7976931348623159e308",
                                     "0.1000000000000000055511151231257827", "9007199254740993"};
  for (int i = 0; i < 5000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) t += pieces[rng() % pieces.size()];
    tokens.push_back(t);
  }
  std::string content;
  std::string want;
  for (const auto& t : tokens) {
    // No piece holds a line break, so each token is one line and the two outputs line up. The
    // script drops the empty item that split leaves after the last break.
    content += t + "\n";
    const auto v = optional_float(t);
    // shortest_repr writes a double as Python's repr does, so equal text means equal values, the
    // sign of zero included.
    want += v ? shortest_repr(*v) + "\n" : "None\n";
  }
  testing::TempDir dir;
  const auto file = dir.write("tokens.txt", content);
  const std::string script =
      "import sys\n"
      "for t in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
      "    try: print(repr(float(t)))\n"
      "    except ValueError: print(None)\n";
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, file.string()});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, want);
}

}  // namespace
}  // namespace kinemora
