/*
 * Turns part names into word tokens and shape measurements into a coarse text key. A name goes
 * through two passes: the first decodes it and writes a lowered copy in which everything but a-z
 * has become a space, the second cuts that copy into runs and drops short ones and stop words. The
 * shape key reads three JSON values through one lenient number reader and then picks a bucket by
 * ordered thresholds. Nothing is kept between calls.
 */
#include "kinemora/joints/tokenize.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "kinemora/text.hpp"

namespace kinemora::joints {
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
    // The space splits the word here: U+0130 followed by "nner" lowers to "i nner", which yields
    // the token "nner".
    out.push_back(' ');
  } else {
    out.push_back(' ');
  }
}

std::optional<double> to_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::string text = strip_ascii_whitespace(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over first.
    if (*begin == '+') ++begin;
    double out = 0.0;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // The whole text must be consumed: "0.5mm" stops at 'm' and is not taken as 0.5.
    if (ec == std::errc() && ptr == end) return out;
    // Python's float() also reads "nan", "inf" and "infinity" in any case.
    std::string lower;
    for (const char* p = begin; p != end; ++p) lower.push_back(static_cast<char>(std::tolower(*p)));
    bool neg = !lower.empty() && lower[0] == '-';
    std::string_view body = neg ? std::string_view(lower).substr(1) : std::string_view(lower);
    if (body == "nan") return std::nan("");
    if (body == "inf" || body == "infinity") return neg ? -INFINITY : INFINITY;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_stopword(std::string_view word) {
  // The match is exact and case-sensitive, so callers pass lower-case words; "Left" would not be
  // found.
  return std::binary_search(kStopwords.begin(), kStopwords.end(), word);
}

std::vector<std::string> tokenize(std::string_view name) {
  std::string lowered;
  lowered.reserve(name.size());
  // Decode leniently: an invalid byte is one separator.
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so 2 bytes. A stray continuation
    // byte such as 0x80 matches no pattern and gets 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    std::optional<std::u32string> cp;
    if (len != 0 && i + len <= name.size()) cp = decode_utf8(name.substr(i, len));
    if (cp && cp->size() == 1) {
      append_lower((*cp)[0], lowered);
      i += len;
    } else {
      lowered.push_back(' ');
      // Advances a single byte whatever length was announced, so valid letters after a broken lead
      // byte are still read.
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
      // The run is compared whole, so "left" is dropped but "leftwheel" stays.
      if (!is_stopword(run)) tokens.push_back(std::move(run));
    }
  }
  return tokens;
}

std::optional<std::string> shape_signature(const std::optional<Json>& features) {
  if (!features || !features->is_object()) return std::nullopt;
  auto read = [&](const char* key) -> std::optional<double> {
    auto it = features->find(key);
    if (it == features->end() || it->is_null()) return std::nullopt;
    return to_number(*it);
  };
  auto emid = read("extent_ratio_mid");
  auto emin = read("extent_ratio_min");
  auto gap = read("inertia_gap_min");
  if (!emid || !emin || !gap) return std::nullopt;
  const bool symmetric = *gap < kAxisymGap;  // NaN: not symmetric
  std::string aspect;
  // The order of the tests matters: ratios of mid 0.3 and min 0.1 give "rod", because that test
  // comes before "plate". A NaN ratio fails the comparisons it enters.
  if (*emin >= 0.55) {
    aspect = "blocky";
  } else if (*emid < 0.35) {
    aspect = "rod";
  } else if (*emin < 0.2) {
    aspect = "plate";
  } else {
    aspect = "mid";
  }
  // Only a plate is renamed: mid 0.9, min 0.1 and gap 0.05 give "disc|sym", while a symmetric rod
  // stays "rod|sym".
  if (aspect == "plate" && symmetric) aspect = "disc";
  return aspect + "|" + (symmetric ? "sym" : "asym");
}

}  // namespace kinemora::joints
