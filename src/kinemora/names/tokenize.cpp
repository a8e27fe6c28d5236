#include "kinemora/names/tokenize.hpp"

#include <algorithm>
#include <array>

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

}  // namespace

bool is_stopword(std::string_view word) {
  return std::binary_search(kStopwords.begin(), kStopwords.end(), word);
}

std::vector<std::string> tokenize(std::string_view name) {
  // ASCII case folding, the one rule for comparing names: a byte outside
  // A-Z and a-z (UTF-8 sequences and invalid bytes included) is a separator.
  const std::string lowered = ascii_lower(name);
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
