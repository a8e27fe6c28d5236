/*
 * Checks kinemora::Regex against results known from Python's re: searching, anchoring,
 * substitution, splitting and error reports. Patterns and subjects are UTF-8, and the positions
 * asserted count bytes, not characters. The cases build a Regex in place, except where one
 * compiled object is reused for failing replacement templates or shared by several threads. The
 * texts helper turns match lists into plain strings so that they compare directly.
 */
#include "kinemora/regex.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kinemora {
namespace {

std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.emplace_back(m.group());
  return out;
}

// Expected values are what Python's re gives for the same pattern and text
// (offsets here are bytes of the UTF-8 text).
TEST(Regex, PythonSyntaxSearchesAndMatches) {
  // The look-behind guards only the left side: 1 follows a letter and 2 follows a dot, so both are
  // refused, while the 7 of 7a is still found.
  EXPECT_EQ(texts(Regex(R"((?<![\w.])\d+(?:\.\d+)?)").find_all("v1.2 x 3.5 and 42, 7a")),
            (std::vector<std::string>{"3.5", "42", "7"}));
  EXPECT_EQ(texts(Regex(R"(\w+)").find_all("naïve café 東京")),
            (std::vector<std::string>{"naïve", "café", "東京"}));

  const auto ete = Regex("ÉTÉ", RegexFlags::unicode | RegexFlags::ignore_case).search("un été chaud");
  ASSERT_TRUE(ete);
  // "un " takes 3 bytes and "été" takes 2 + 1 + 2, hence 3 to 8.
  EXPECT_EQ(ete->start(), 3u);
  EXPECT_EQ(ete->end(), 8u);
  EXPECT_FALSE(Regex("ÉTÉ").search("un été chaud"));

  const auto named = Regex(R"((?P<key>\w+)=(?P<value>\d+)?)").search("  size=12");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->group("key"), "size");
  EXPECT_EQ(named->group("value"), "12");
  // The whole match counts as group 0, so two named groups give a size of 3.
  EXPECT_EQ(named->size(), 3u);
  EXPECT_THROW(named->group("missing"), std::out_of_range);
  const auto unset = Regex(R"((\w+)=(\d+)?)").search("a=");
  ASSERT_TRUE(unset);
  // An optional group that took no part is told apart from one that matched empty text: it is
  // unmatched and its start is npos.
  EXPECT_FALSE(unset->matched(2));
  EXPECT_EQ(unset->start(2), RegexMatch::npos);

  // fullmatch backtracks into the longer alternative; match is anchored at the start only.
  EXPECT_TRUE(Regex("a|ab").full_match("ab"));
  EXPECT_FALSE(Regex("b").match("ab"));
  EXPECT_TRUE(Regex("b").match("ab", 1));
  // \Z is the very end (PCRE2's \z); $ also matches before a final newline.
  EXPECT_FALSE(Regex(R"(\d+\Z)").search("123\n"));
  EXPECT_TRUE(Regex(R"(\d+$)").search("123\n"));
  EXPECT_EQ(Regex(R"(\u00e9)").search("café")->start(), 3u);
  // Invalid UTF-8 in the subject never matches but does not fail the search.
  EXPECT_EQ(texts(Regex(R"(\w+)").find_all("ab\xff" "cd")), (std::vector<std::string>{"ab", "cd"}));
}

TEST(Regex, SubAndSplitFollowPythonIteration) {
  // Empty matches count, even right after a non-empty one. For x* on "abxd" the matches are empty
  // before a, empty before b, the x, empty before d and empty at the end, which gives -a-b--d-.
  const struct {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
  } subs[] = {
      {"x*", "abxd", "-", "-a-b--d-"},
      {"a|", "baac", "-", "-b---c-"},
      {"a{,2}", "aaab", "X", "XXXbX"},
      {R"(\bcat\b)", "cat concat cat.", "dog", "dog concat dog."},
      {R"((?<=a)b)", "abab cb", "X", "aXaX cb"},
      {R"((\w)(\w)?)", "abc", R"([\2\1])", "[ba][c]"},
      {R"((?P<w>\w+)@)", "me@x é@y", R"(\g<w>#\1|\g<0>)", "me#me|me@x é#é|é@y"},
      {"x", "x", R"(\101\t\\n)", "A\t\\n"},
  };
  for (const auto& c : subs) EXPECT_EQ(Regex(c.pattern).sub(c.subject, c.replacement), c.expected) << c.pattern;
  EXPECT_EQ(Regex(R"(\s+)").sub("  a \t\n b  ", " ", 1), " a \t\n b  ");
  EXPECT_EQ(Regex(R"(\d+)").sub("a1b22", [](const RegexMatch& m) { return "<" + std::string(m.group()) + ">"; }),
            "a<1>b<22>");

  using V = std::vector<std::string>;
  // A captured separator joins the pieces. Where ; matched, the group is unset and leaves an empty
  // string in its place.
  EXPECT_EQ(Regex("(,)|;").split("a,b;c"), (V{"a", ",", "b", "", "c"}));
  EXPECT_EQ(Regex(R"(\b)").split("ab cd"), (V{"", "ab", " ", "cd", ""}));
  EXPECT_EQ(Regex("").split("abc"), (V{"", "a", "b", "c", ""}));
  EXPECT_EQ(Regex(R"([,;]\s*)").split("a, b;c", 1), (V{"a", "b;c"}));
}

TEST(Regex, ErrorsCarryMessageAndOffset) {
  try {
    Regex("ab(c");
    FAIL() << "no error";
  } catch (const RegexError& e) {
    // The pattern has 4 bytes, so offset 4 is its end, where the closing parenthesis was still
    // awaited.
    EXPECT_EQ(e.offset(), 4u);
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Regex("(?<=a+)b"), std::invalid_argument);  // variable-length look-behind
  const Regex two("(a)(b)");
  // The templates fail for a group number above 2, an unknown name, an unknown letter escape, a
  // lone backslash or an unclosed group reference.
  for (const char* bad : {R"(\3)", R"(\g<9>)", R"(\g<nope>)", R"(\q)", "\\", R"(\g<1)"}) {
    EXPECT_THROW(two.sub("ab", bad), RegexError) << bad;
  }
  EXPECT_EQ(two.sub("ab", R"(\-)"), R"(\-)");  // an escaped non-letter stays as written
}

TEST(Regex, SharedAcrossThreadsAndEscapes) {
  const Regex word(R"(\w+)");
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // t is captured by value because the loop goes on changing it. Each thread adds only to its
    // own slot, so the counts need no lock; 200 rounds of 3 words make 600.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) counts[t] += word.find_all("one two three").size();
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 600u);

  EXPECT_EQ(regex_escape("a.b*c d-e"), R"(a\.b\*c\ d\-e)");
  const std::string literal = "1+1=2? (yes) [x] {y} ^$|\\";
  EXPECT_TRUE(Regex(regex_escape(literal)).full_match(literal));
}

}  // namespace
}  // namespace kinemora
