/*
 * Interpolates quantiles over sorted samples; the by-value helpers sort their own copy first, so
 * the caller's order is untouched.
 */
#include "kinemora/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace kinemora {

double linear_quantile(std::span<const double> sorted, double q) {
  if (sorted.empty()) throw std::invalid_argument("quantile of an empty sample");
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(q >= 0.0 && q <= 1.0)) throw std::invalid_argument("quantile q outside [0, 1]");
  const std::size_t n = sorted.size();
  if (n == 1) return sorted[0];
  // For 10, 20, 30, 40 and q = 0.25, pos is 0.75, so the result is 10 * 0.25 + 20 * 0.75 = 17.5.
  const double pos = q * static_cast<double>(n - 1);
  const auto lo = static_cast<std::size_t>(pos);
  const double frac = pos - static_cast<double>(lo);
  if (frac == 0.0) return sorted[lo];
  const std::size_t hi = std::min(lo + 1, n - 1);
  return sorted[lo] * (1.0 - frac) + sorted[hi] * frac;
}

std::optional<double> quantile_of(std::vector<double> values, double q) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return linear_quantile(values, q);
}

std::optional<double> median_of(std::vector<double> values) {
  return quantile_of(std::move(values), 0.5);
}

}  // namespace kinemora
