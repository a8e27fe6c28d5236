/*
 * Holds named weight and bias tensors and runs linear layers forward and backward over row-major
 * float blocks. DenseLayers keeps the tensors in insertion order with an index by name, which the
 * named dense() uses to find its pair. dense_backward() needs the same input and weights as the
 * forward pass it reverses, so weights may change only after it.
 */
#include "kinemora/ml/dense.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kinemora::ml {

void DenseLayers::add(const std::string& layer, std::int64_t in, std::int64_t out, Rng& rng) {
  // With 4 inputs the bound is 0.5, and a draw of 0.75 becomes (1.5 - 1) * 0.5 = 0.25. Weights are
  // drawn before biases; changing that order, or the order of add() calls, changes the values a
  // seed gives.
  const float bound = in > 0 ? 1.0F / std::sqrt(static_cast<float>(in)) : 0.0F;
  ParamTensor w{{out, in}, std::vector<float>(static_cast<std::size_t>(out * in))};
  ParamTensor b{{out}, std::vector<float>(static_cast<std::size_t>(out))};
  for (float& v : w.data) v = static_cast<float>((2.0 * uniform01(rng) - 1.0) * bound);
  for (float& v : b.data) v = static_cast<float>((2.0 * uniform01(rng) - 1.0) * bound);
  // The size before the append is the position the new entry will take.
  index_[layer + ".weight"] = params_.size();
  params_.emplace_back(layer + ".weight", std::move(w));
  index_[layer + ".bias"] = params_.size();
  params_.emplace_back(layer + ".bias", std::move(b));
}

void DenseLayers::load(const StateDict& state) {
  for (const auto& [name, t] : state) {
    const auto it = index_.find(name);
    if (it == index_.end()) continue;
    ParamTensor& mine = params_[it->second].second;
    if (t.shape != mine.shape || t.data.size() != mine.data.size())
      throw GnnModelError("parameter '" + name + "' has another shape than the network's");
    mine.data = t.data;
  }
}

FloatBlock dense(const FloatBlock& x, std::size_t rows, const ParamTensor& w, const ParamTensor& b, bool relu) {
  const auto out = static_cast<std::size_t>(w.shape[0]);
  const auto in = static_cast<std::size_t>(w.shape[1]);
  if (x.size() != rows * in) throw std::invalid_argument("network input width does not match its layer");
  // Each output's sum runs over the inputs in order, then adds the bias; the
  // outputs of a row are accumulated side by side (W transposed), which the
  // compiler can vectorise without changing any sum's order.
  std::vector<float> wt(in * out);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t k = 0; k < in; ++k) wt[k * out + o] = w.data[o * in + k];
  FloatBlock y(rows * out);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* xr = &x[r * in];
    float* __restrict yr = &y[r * out];
    std::fill(yr, yr + out, 0.0F);
    for (std::size_t k = 0; k < in; ++k) {
      const float xk = xr[k];
      const float* __restrict wk = &wt[k * out];
      for (std::size_t o = 0; o < out; ++o) yr[o] += xk * wk[o];
    }
    for (std::size_t o = 0; o < out; ++o) {
      const float acc = yr[o] + b.data[o];
      yr[o] = relu ? std::max(acc, 0.0F) : acc;
    }
  }
  return y;
}

FloatBlock dense(const DenseLayers& layers, const std::string& name, const FloatBlock& x, std::size_t rows,
                 bool relu) {
  return dense(x, rows, layers.at(name + ".weight"), layers.at(name + ".bias"), relu);
}

FloatBlock join_columns(const FloatBlock& a, std::size_t wa, const FloatBlock& b, std::size_t wb, std::size_t rows) {
  FloatBlock y(rows * (wa + wb));
  for (std::size_t r = 0; r < rows; ++r) {
    std::copy_n(&a[r * wa], wa, &y[r * (wa + wb)]);
    // With wb of 0, b may be empty and has no element to point at.
    if (wb) std::copy_n(&b[r * wb], wb, &y[r * (wa + wb) + wa]);
  }
  return y;
}

void dense_backward(const std::vector<float>& x, std::size_t rows, const ParamTensor& w,
                    const std::vector<float>* relu_out, std::vector<float>& dy, ParamTensor& gw, ParamTensor& gb,
                    std::vector<float>* dx) {
  const auto out = static_cast<std::size_t>(w.shape[0]);
  const auto in = static_cast<std::size_t>(w.shape[1]);
  if (relu_out)
    for (std::size_t i = 0; i < dy.size(); ++i)
      if (!((*relu_out)[i] > 0.0F)) dy[i] = 0.0F;
  // Cleared before the loop, so the rows skipped below keep a zero gradient.
  if (dx) dx->assign(rows * in, 0.0F);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* d = &dy[r * out];
    if (std::all_of(d, d + out, [](float v) { return v == 0.0F; })) continue;
    const float* xr = &x[r * in];
    float* dxr = dx ? &(*dx)[r * in] : nullptr;
    for (std::size_t o = 0; o < out; ++o) {
      const float g = d[o];
      if (g == 0.0F) continue;
      // gw and gb accumulate over calls, so the caller zeroes them between steps. For g = 2,
      // inputs (1, 3) add (2, 6) to this output's row of gw, and weights (0.5, -1) add (1, -2) to
      // dx.
      gb.data[o] += g;
      float* gwr = &gw.data[o * in];
      for (std::size_t k = 0; k < in; ++k) gwr[k] += g * xr[k];
      if (dxr) {
        const float* wr = &w.data[o * in];
        for (std::size_t k = 0; k < in; ++k) dxr[k] += g * wr[k];
      }
    }
  }
}

}  // namespace kinemora::ml
