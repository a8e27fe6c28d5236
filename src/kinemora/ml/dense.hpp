#pragma once
// The dense layers of the graph network, shared by its forward pass and its
// trainer so both compute exactly the same floats: one fixed order for every
// sum, single-threaded, 32-bit throughout.
#include <cstddef>
#include <vector>

#include "kinemora/ml/gnn_checkpoint.hpp"

namespace kinemora::ml {

// y (rows x out) = x (rows x in) . W^T + b, then max(y, 0) when `relu`;
// W is stored out x in. std::invalid_argument when x is not rows x in.
std::vector<float> dense_forward(const std::vector<float>& x, std::size_t rows, const ParamTensor& w,
                                 const ParamTensor& b, bool relu);

// Rows of a (rows x wa) followed by rows of b (rows x wb).
std::vector<float> join_columns(const std::vector<float>& a, std::size_t wa, const std::vector<float>& b,
                                std::size_t wb, std::size_t rows);

// The gradients of dense_forward: `dy` (rows x out) is the gradient at its
// output; with `relu_out` (that output) it is first zeroed where the output
// is not positive. Adds dL/dW and dL/db into gw and gb; sets *dx to dL/dx
// when dx is given. Rows of dy that are all zero are skipped.
void dense_backward(const std::vector<float>& x, std::size_t rows, const ParamTensor& w,
                    const std::vector<float>* relu_out, std::vector<float>& dy, ParamTensor& gw, ParamTensor& gb,
                    std::vector<float>* dx);

}  // namespace kinemora::ml
