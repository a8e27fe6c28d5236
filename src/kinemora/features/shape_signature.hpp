#pragma once
// The coarse shape key of a part.
//
// shape_signature(features): "<aspect>|<sym|asym>" from the three entries
// "extent_ratio_mid", "extent_ratio_min" and "inertia_gap_min" of a shape
// feature map (numbers, or text spelling a decimal number). std::nullopt when
// the map is absent, a key is missing or a value is not a number.
#include <optional>
#include <string>

#include "kinemora/json.hpp"

namespace kinemora::features {

// Inertia gap below which a part counts as axially symmetric.
inline constexpr double kAxisymGap = 0.1;

std::optional<std::string> shape_signature(const std::optional<Json>& features);

}  // namespace kinemora::features
