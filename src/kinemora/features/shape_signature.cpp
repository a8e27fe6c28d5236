/*
 * Sorts a part into a coarse text key by fixed thresholds on three ratios. Each entry goes through
 * to_number, which takes JSON numbers and numeric text alike, and one unreadable entry voids the
 * whole key.
 */
#include "kinemora/features/shape_signature.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

#include "kinemora/text.hpp"

namespace kinemora::features {
namespace {

std::optional<double> to_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::string text = strip_ascii_whitespace(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a leading minus but no plus, so the plus is stepped over by hand.
    if (*begin == '+') ++begin;
    double out = 0.0;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Text with a tail, such as 0.5mm, stops short of end and is refused further down.
    if (ec == std::errc() && ptr == end) return out;
    // Stored feature text may also spell "nan", "inf" and "infinity" in any case.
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
  // The order decides overlaps: emin 0.1 with emid 0.3 is a rod, though it would also pass the
  // plate test. A NaN fails each comparison, so NaN in both gives mid.
  if (*emin >= 0.55) {
    aspect = "blocky";
  } else if (*emid < 0.35) {
    aspect = "rod";
  } else if (*emin < 0.2) {
    aspect = "plate";
  } else {
    aspect = "mid";
  }
  if (aspect == "plate" && symmetric) aspect = "disc";
  return aspect + "|" + (symmetric ? "sym" : "asym");
}

}  // namespace kinemora::features
