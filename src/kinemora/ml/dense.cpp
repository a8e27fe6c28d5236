#include "kinemora/ml/dense.hpp"

#include <algorithm>
#include <stdexcept>

namespace kinemora::ml {

std::vector<float> dense_forward(const std::vector<float>& x, std::size_t rows, const ParamTensor& w,
                                 const ParamTensor& b, bool relu) {
  const auto out = static_cast<std::size_t>(w.shape[0]);
  const auto in = static_cast<std::size_t>(w.shape[1]);
  if (x.size() != rows * in) throw std::invalid_argument("graph network: input width does not match its layer");
  // Each output's sum runs over the inputs in order, then adds the bias; the
  // outputs of a row are accumulated side by side (W transposed), which the
  // compiler can vectorise without changing any sum's order.
  std::vector<float> wt(in * out);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t k = 0; k < in; ++k) wt[k * out + o] = w.data[o * in + k];
  std::vector<float> y(rows * out);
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

std::vector<float> join_columns(const std::vector<float>& a, std::size_t wa, const std::vector<float>& b,
                                std::size_t wb, std::size_t rows) {
  std::vector<float> y(rows * (wa + wb));
  for (std::size_t r = 0; r < rows; ++r) {
    std::copy_n(&a[r * wa], wa, &y[r * (wa + wb)]);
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
  if (dx) dx->assign(rows * in, 0.0F);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* d = &dy[r * out];
    if (std::all_of(d, d + out, [](float v) { return v == 0.0F; })) continue;
    const float* xr = &x[r * in];
    float* dxr = dx ? &(*dx)[r * in] : nullptr;
    for (std::size_t o = 0; o < out; ++o) {
      const float g = d[o];
      if (g == 0.0F) continue;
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
