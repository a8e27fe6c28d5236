#pragma once
// The linear layers of the networks that run in plain C++ (the graph network,
// the point-cloud joint network): parameters named "<layer>.weight" (outputs
// x inputs) and "<layer>.bias", drawn like the usual linear-layer default
// (uniform within 1/sqrt(fan-in)) from the caller's generator, and a forward
// pass in 32-bit floats with a fixed order of every sum, so the same inputs
// give bit-identical outputs in every process and on every thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kinemora/determinism.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {

class DenseLayers {
 public:
  // Appends "<layer>.weight" and "<layer>.bias" for `in` inputs and `out` outputs.
  void add(const std::string& layer, std::int64_t in, std::int64_t out, Rng& rng);
  // Names and shapes in the order added.
  const StateDict& state_dict() const { return params_; }
  // Copies the entries whose name is known; others are ignored and missing
  // ones keep their values. A shape that differs is GnnModelError.
  void load(const StateDict& state);
  const ParamTensor& at(const std::string& name) const { return params_[index_.at(name)].second; }

 private:
  StateDict params_;
  std::map<std::string, std::size_t> index_;
};

// Row-major rows x cols blocks, the width known by the caller.
using FloatBlock = std::vector<float>;

// y (rows x out) = x (rows x in) . W^T + b, then ReLU when asked.
// std::invalid_argument when x is not rows x in.
FloatBlock dense(const FloatBlock& x, std::size_t rows, const ParamTensor& w, const ParamTensor& b, bool relu);
// The layer `name` of `layers` ("<name>.weight", "<name>.bias").
FloatBlock dense(const DenseLayers& layers, const std::string& name, const FloatBlock& x, std::size_t rows, bool relu);

// Each row of a (wa columns) followed by the same row of b (wb columns).
FloatBlock join_columns(const FloatBlock& a, std::size_t wa, const FloatBlock& b, std::size_t wb, std::size_t rows);

// The gradients of dense(): `dy` (rows x out) is the gradient at its output;
// with `relu_out` (that output) it is first zeroed where the output is not
// positive. Adds dL/dW and dL/db into gw and gb; sets *dx to dL/dx when dx is
// given. Rows of dy that are all zero are skipped.
void dense_backward(const FloatBlock& x, std::size_t rows, const ParamTensor& w, const FloatBlock* relu_out,
                    FloatBlock& dy, ParamTensor& gw, ParamTensor& gb, FloatBlock* dx);

}  // namespace kinemora::ml
