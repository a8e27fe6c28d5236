#pragma once
// The one quantile of the library's mined statistics (prior tables, archetype
// schemas): linear interpolation between closest ranks.
//
// linear_quantile(sorted, q): `sorted` is ascending and not empty, q lies in
//   [0, 1]. With pos = q·(n−1), lo = ⌊pos⌋, frac = pos − lo and
//   hi = min(lo+1, n−1) the result is s[lo]·(1−frac) + s[hi]·frac, and s[lo]
//   itself when frac is 0 (so a sample holding an infinity next to the chosen
//   rank never turns a rank value into NaN). q = 0.5 is the median: the middle
//   value of an odd sample, the mean of the two middle values of an even one.
//   Throws std::invalid_argument for an empty sample or a q outside [0, 1]
//   (NaN included).
// quantile_of(values, q): the same over an unsorted copy; std::nullopt for no
//   values.
// median_of(values): quantile_of(values, 0.5).
#include <optional>
#include <span>
#include <vector>

namespace kinemora {

double linear_quantile(std::span<const double> sorted, double q);

std::optional<double> quantile_of(std::vector<double> values, double q);

std::optional<double> median_of(std::vector<double> values);

}  // namespace kinemora
