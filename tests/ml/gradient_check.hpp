#pragma once
// Hand-written gradients against central differences, for the trainers'
// tests: about five entries of every parameter, each at two step sizes (a
// ReLU kink within one step spoils only that one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml::testing {

// Returns the number of entries checked; each mismatch is a test failure.
inline int expect_gradients_match(StateDict params, const StateDict& grads,
                                  const std::function<double(const StateDict&)>& loss_at) {
  int checked = 0;
  for (std::size_t pi = 0; pi < params.size(); ++pi) {
    const std::size_t n = params[pi].second.data.size();
    for (std::size_t k = 0; k < n; k += std::max<std::size_t>(1, n / 5)) {
      const auto numeric = [&](float h) {
        const float keep = params[pi].second.data[k];
        params[pi].second.data[k] = keep + h;
        const double up = loss_at(params);
        params[pi].second.data[k] = keep - h;
        const double down = loss_at(params);
        params[pi].second.data[k] = keep;
        return (up - down) / (2.0 * h);
      };
      const double analytic = grads[pi].second.data[k];
      const double coarse = numeric(1e-3F), fine = numeric(1e-4F);
      const auto close = [&](double v, double tol) { return std::abs(analytic - v) <= tol + 0.02 * std::abs(v); };
      EXPECT_TRUE(close(coarse, 1e-4) || close(fine, 1e-3))
          << params[pi].first << "[" << k << "]: " << analytic << " vs " << coarse << " / " << fine;
      ++checked;
    }
  }
  return checked;
}

}  // namespace kinemora::ml::testing
