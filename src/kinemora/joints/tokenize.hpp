#pragma once
// Name tokens and shape buckets: the one name tokenizer of the system and the
// coarse shape key of a part.
//
// tokenize(name): lower-cases the name (Unicode lower-casing; only the
// mappings that can yield a-z matter) and returns every maximal run of three
// or more letters a-z, left to right, minus a fixed set of stop words.
// Duplicates are kept, nothing is sorted. Digits, '_', '-', blanks and letters
// outside a-z end a run, so "LeftWheel" gives {"leftwheel"} and "wheel_fl2"
// gives {"wheel"}. Never fails; invalid UTF-8 bytes count as separators.
//
// shape_signature(features): "<aspect>|<sym|asym>" from the three entries
// "extent_ratio_mid", "extent_ratio_min" and "inertia_gap_min" of a shape
// feature map (numbers, or text spelling a decimal number). std::nullopt when
// the map is absent, a key is missing or a value is not a number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::joints {

// Inertia gap below which a part counts as axially symmetric.
inline constexpr double kAxisymGap = 0.1;

// True when `word` is one of the tokenizer's stop words.
bool is_stopword(std::string_view word);

// An absent name is tokenized as the empty text.
std::vector<std::string> tokenize(std::string_view name);

std::optional<std::string> shape_signature(const std::optional<Json>& features);

}  // namespace kinemora::joints
