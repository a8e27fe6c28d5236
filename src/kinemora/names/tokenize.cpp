#include "kinemora/names/tokenize.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kinemora/text.hpp"

namespace kinemora::names {
namespace {

// Sorted for binary search.
constexpr std::array<std::string_view, 50> kStopwords = {
    "a",      "aft",   "an",    "and",    "as",      "assembly", "at",     "back",   "bottom",
    "by",     "center", "centre", "comp",  "compact", "default",  "east",   "for",    "fore",
    "from",   "front", "in",    "inner",  "joint",   "left",     "link",   "lower",  "mesh",
    "mid",    "middle", "model", "north", "of",      "on",       "or",     "outer",  "part",
    "per",    "rear",  "right", "robot",  "side",    "south",    "the",    "to",     "top",
    "upper",  "urdf",  "version", "west", "with"};

// Lower-cases one code point as far as the a-z scan can tell: ASCII letters,
// plus the two non-ASCII code points whose lower case is an ASCII letter
// (KELVIN SIGN -> 'k'; LATIN CAPITAL I WITH DOT ABOVE -> 'i' followed by a
// combining dot, which then ends the run). Anything else is a separator.
void append_lower(char32_t c, std::string& out) {
  if (c >= U'A' && c <= U'Z') {
    out.push_back(static_cast<char>(c - U'A' + 'a'));
  } else if (c >= U'a' && c <= U'z') {
    out.push_back(static_cast<char>(c));
  } else if (c == 0x212A) {
    out.push_back('k');
  } else if (c == 0x0130) {
    out.push_back('i');
    out.push_back(' ');
  } else {
    out.push_back(' ');
  }
}

}  // namespace

bool is_stopword(std::string_view word) {
  return std::binary_search(kStopwords.begin(), kStopwords.end(), word);
}

std::vector<std::string> tokenize(std::string_view name) {
  std::string lowered;
  lowered.reserve(name.size());
  // Decode leniently: an invalid byte is one separator.
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    std::optional<std::u32string> cp;
    if (len != 0 && i + len <= name.size()) cp = decode_utf8(name.substr(i, len));
    if (cp && cp->size() == 1) {
      append_lower((*cp)[0], lowered);
      i += len;
    } else {
      lowered.push_back(' ');
      i += 1;
    }
  }
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    if (lowered[pos] < 'a' || lowered[pos] > 'z') {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    while (pos < lowered.size() && lowered[pos] >= 'a' && lowered[pos] <= 'z') ++pos;
    if (pos - start >= 3) {
      std::string run = lowered.substr(start, pos - start);
      if (!is_stopword(run)) tokens.push_back(std::move(run));
    }
  }
  return tokens;
}

}  // namespace kinemora::names
