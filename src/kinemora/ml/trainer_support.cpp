/*
 * Carries the numeric steps of a training loop: encoder passes, loss terms with their gradients,
 * Adam updates and held-out scoring. Control goes from encode_pooled through the caller's heads to
 * axis_terms, back through encode_pooled_backward, then to Adam::step. Gradients are added to what
 * the buffers hold, and Adam does not clear them, so the caller zeroes them between steps.
 * Parameters, gradients and moments are paired by position, so their StateDicts must keep one
 * order.
 */
#include "kinemora/ml/trainer_support.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "kinemora/ml/frames.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ml {

namespace {
constexpr double kBeta1 = 0.9, kBeta2 = 0.999, kAdamEps = 1e-8;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Only references are kept, so `params` and `grads` must outlive this object. Positions found in
// `params` also index `grads`, and gw and gb need a non-null `grads`.
LayerParams::LayerParams(const StateDict& params, StateDict* grads) : params_(params), grads_(grads) {
  for (std::size_t i = 0; i < params.size(); ++i) index_[params[i].first] = i;
}

std::size_t LayerParams::at(const std::string& name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) throw std::invalid_argument("the network has no parameter '" + name + "'");
  return it->second;
}

StateDict zeros_like(const StateDict& params) {
  StateDict z = params;
  set_zero(z);
  return z;
}

void set_zero(StateDict& params) {
  for (auto& [name, t] : params) std::fill(t.data.begin(), t.data.end(), 0.0F);
}

std::size_t parameter_count(const StateDict& params) {
  std::size_t n = 0;
  for (const auto& [name, t] : params) n += t.data.size();
  return n;
}

PooledPoints encode_pooled(const LayerParams& p, const FloatBlock& pts, std::size_t clouds, std::size_t points) {
  PooledPoints f;
  const std::size_t rows = clouds * points;
  f.a1 = dense(pts, rows, p.w("enc.0"), p.b("enc.0"), true);
  f.a2 = dense(f.a1, rows, p.w("enc.2"), p.b("enc.2"), true);
  f.a3 = dense(f.a2, rows, p.w("enc.4"), p.b("enc.4"), true);
  const auto W = static_cast<std::size_t>(p.w("enc.4").shape[0]);
  f.pooled.assign(clouds * W, 0.0F);
  f.winner.assign(clouds * W, 0);
  for (std::size_t n = 0; n < clouds; ++n)
    for (std::size_t q = 0; q < points; ++q)
      for (std::size_t c = 0; c < W; ++c) {
        const float v = f.a3[(n * points + q) * W + c];
        // The first point seeds the maximum and only a strictly larger value replaces it: 0.2,
        // 0.7, 0.7 gives winner 1. A NaN at the first point stays, as no comparison with it is
        // true.
        if (q == 0 || v > f.pooled[n * W + c]) {
          f.pooled[n * W + c] = v;
          f.winner[n * W + c] = q;
        }
      }
  return f;
}

void encode_pooled_backward(const LayerParams& p, const FloatBlock& pts, const PooledPoints& f, std::size_t clouds,
                            std::size_t points, const FloatBlock& d_pooled) {
  const auto W = static_cast<std::size_t>(p.w("enc.4").shape[0]);
  const std::size_t rows = clouds * points;
  FloatBlock da3(rows * W, 0.0F);
  // A maximum passes its gradient only to the point that won it. With 4 points per cloud, winner 2
  // of cloud 1 is row 6; the other rows stay 0.
  for (std::size_t n = 0; n < clouds; ++n)
    for (std::size_t c = 0; c < W; ++c) da3[(n * points + f.winner[n * W + c]) * W + c] += d_pooled[n * W + c];
  FloatBlock da2, da1;
  // Layers run in reverse, each handing its input gradient to the one before. The points
  // themselves are not trained, hence the final nullptr.
  dense_backward(f.a2, rows, p.w("enc.4"), &f.a3, da3, p.gw("enc.4"), p.gb("enc.4"), &da2);
  dense_backward(f.a1, rows, p.w("enc.2"), &f.a2, da2, p.gw("enc.2"), p.gb("enc.2"), &da1);
  dense_backward(pts, rows, p.w("enc.0"), &f.a1, da1, p.gw("enc.0"), p.gb("enc.0"), nullptr);
}

std::vector<float> rotated_points(const std::vector<float>& pts, const Eigen::Matrix3d& R) {
  std::vector<float> out(pts.size());
  for (std::size_t p = 0; p + 2 < pts.size(); p += 3) {
    const Eigen::Vector3d v = R * Eigen::Vector3d(pts[p], pts[p + 1], pts[p + 2]);
    for (int c = 0; c < 3; ++c) out[p + static_cast<std::size_t>(c)] = static_cast<float>(v[c]);
  }
  return out;
}

FloatBlock dropout_keep(std::size_t n, double rate, Rng* rng) {
  // Scaling the survivors keeps the expected activation unchanged: at rate 0.25 they are
  // multiplied by 4/3. A generator is advanced once per activation, so call order affects later
  // draws.
  FloatBlock keep(n, 1.0F);
  if (rng)
    for (float& m : keep) m = uniform01(*rng) < rate ? 0.0F : static_cast<float>(1.0 / (1.0 - rate));
  return keep;
}

void softmax_into(const float* logits, int n, double* p) {
  // Subtracting the largest logit keeps every exponential at or below 1, so large logits cannot
  // overflow: 1000 and 999 become 1 and 0.368, then 0.731 and 0.269.
  double m = logits[0];
  for (int c = 1; c < n; ++c) m = std::max(m, static_cast<double>(logits[c]));
  double z = 0.0;
  for (int c = 0; c < n; ++c) z += p[c] = std::exp(logits[c] - m);
  for (int c = 0; c < n; ++c) p[c] /= z;
}

double axis_terms(const FloatBlock& alog, const FloatBlock& areg, const std::vector<std::size_t>& rows,
                  const std::vector<int>& axis_cls, const std::vector<float>& axis_reg, FloatBlock& da,
                  FloatBlock& dr) {
  // Leaves before the division by M, which would be 0/0 here.
  if (rows.empty()) return 0.0;
  const double M = static_cast<double>(rows.size());
  double ce = 0.0, direction = 0.0;
  for (const std::size_t k : rows) {
    double p[3];
    softmax_into(&alog[3 * k], 3, p);
    const auto cls = static_cast<std::size_t>(axis_cls[k]);
    // The loss is taken from the logits, not from log(p), since a p that underflows to 0 would
    // make it infinite.
    const double m = std::max({static_cast<double>(alog[3 * k]), static_cast<double>(alog[3 * k + 1]),
                               static_cast<double>(alog[3 * k + 2])});
    double z = 0.0;
    for (std::size_t c = 0; c < 3; ++c) z += std::exp(alog[3 * k + c] - m);
    ce += -(alog[3 * k + cls] - m - std::log(z));
    // Softmax minus one-hot is the cross-entropy gradient; dividing by M matches the mean in the
    // returned loss.
    for (std::size_t c = 0; c < 3; ++c) da[3 * k + c] += static_cast<float>((p[c] - (c == cls ? 1.0 : 0.0)) / M);

    // 1 - |cos| between the unit regression output and the unit target; a
    // zero vector stays zero (length floored at 1e-12).
    const Eigen::Vector3d x(areg[3 * k], areg[3 * k + 1], areg[3 * k + 2]);
    const Eigen::Vector3d t(axis_reg[3 * k], axis_reg[3 * k + 1], axis_reg[3 * k + 2]);
    const double nx = x.norm(), nt = t.norm();
    const Eigen::Vector3d px = x / std::max(nx, 1e-12), pt = t / std::max(nt, 1e-12);
    const double d = px.dot(pt);
    direction += 1.0 - std::abs(d);
    // The slope of |d|, taken as 0 at its kink. A zero regression output therefore gets a zero
    // gradient, despite the division by 1e-12 below.
    const double sign = d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0;
    const Eigen::Vector3d g_px = -sign * pt / M;
    // Chain rule through the normalisation: the part along px is removed, since changing the
    // length of x does not turn it. Below the floor the divisor is constant, so the gradient is
    // only scaled.
    const Eigen::Vector3d g_x =
        nx > 1e-12 ? Eigen::Vector3d((g_px - px * px.dot(g_px)) / nx) : Eigen::Vector3d(g_px / 1e-12);
    for (int c = 0; c < 3; ++c) dr[3 * k + static_cast<std::size_t>(c)] += static_cast<float>(g_x[c]);
  }
  return ce / M + direction / M;
}

Adam::Adam(const StateDict& params, double lr, double weight_decay)
    : lr_(lr), weight_decay_(weight_decay), m1_(zeros_like(params)), m2_(zeros_like(params)) {}

void Adam::step(StateDict& params, const StateDict& grads) {
  // Counted before use: at step 0 both corrections would be 0 and divide by zero. At step 1, m is
  // 0.1 g and bc1 is 0.1, so the corrected mean is g itself.
  ++steps_;
  const double bc1 = 1.0 - std::pow(kBeta1, static_cast<double>(steps_));
  const double bc2 = 1.0 - std::pow(kBeta2, static_cast<double>(steps_));
  for (std::size_t pi = 0; pi < params.size(); ++pi) {
    std::vector<float>& theta = params[pi].second.data;
    const std::vector<float>& grad = grads[pi].second.data;
    std::vector<float>& m = m1_[pi].second.data;
    std::vector<float>& v = m2_[pi].second.data;
    for (std::size_t k = 0; k < theta.size(); ++k) {
      const double gk = static_cast<double>(grad[k]) + weight_decay_ * theta[k];
      m[k] = static_cast<float>(kBeta1 * m[k] + (1.0 - kBeta1) * gk);
      v[k] = static_cast<float>(kBeta2 * v[k] + (1.0 - kBeta2) * gk * gk);
      const double denom = std::sqrt(static_cast<double>(v[k]) / bc2) + kAdamEps;
      theta[k] = static_cast<float>(theta[k] - lr_ * (static_cast<double>(m[k]) / bc1) / denom);
    }
  }
}

void shuffle_positions(std::vector<std::size_t>& v, NumpyGenerator& rng) {
  // Runs from the last position down to 1, swapping with a draw from 0 to i inclusive. Lists of
  // zero or one item consume no draw.
  for (std::size_t i = v.size(); i-- > 1;)
    std::swap(v[i], v[static_cast<std::size_t>(rng.integers(0, static_cast<std::int64_t>(i) + 1))]);
}

std::size_t held_out_count(std::size_t n) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * 0.25));
}

std::vector<std::size_t> draw_held_out(std::size_t n, NumpyGenerator& rng) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  shuffle_positions(order, rng);
  // The minimum matters for n = 0, where held_out_count still answers 1. A single item is held
  // out, leaving none to train on.
  order.resize(std::min(n, held_out_count(n)));
  std::sort(order.begin(), order.end());
  return order;
}

std::vector<std::size_t> held_out_positions(std::size_t n, std::int64_t seed) {
  NumpyGenerator rng(seed);
  return draw_held_out(n, rng);
}

std::array<float, 4> type_class_weights(const std::array<std::int64_t, 4>& counts) {
  double total = 0.0;
  for (const auto c : counts) total += static_cast<double>(c);
  // Counts 10, 30, 0, 0 give weights 1, 0.333, 10, 10; the floor of 1 avoids dividing by zero for
  // an absent class.
  std::array<float, 4> w{};
  for (std::size_t c = 0; c < 4; ++c)
    w[c] = static_cast<float>(total / (4.0 * static_cast<double>(std::max<std::int64_t>(counts[c], 1))));
  return w;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  // Sorts its own copy, so the caller's order survives. Values must not be NaN, which breaks the
  // ordering sort relies on.
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double line_angle_deg(const Eigen::Vector3d& predicted, const Eigen::Vector3d& truth, bool* finite) {
  const double c = std::abs(predicted.dot(truth));
  *finite = std::isfinite(c);
  if (!*finite) return 90.0;
  // Both vectors must be unit length. Rounding can push c just above 1, where acos would give NaN.
  return std::acos(std::min(1.0, c)) * 180.0 / kPi;
}

void score_axis_heads(const Eigen::Matrix3d& V, const float* alog, const float* areg, const Eigen::Vector3d& truth,
                      AxisHeadTally t) {
  const Eigen::Vector3d r(areg[0], areg[1], areg[2]);
  Eigen::Vector3d hat = V * (r / (r.norm() + 1e-9));
  hat /= hat.norm() + 1e-9;
  // Each line_angle_deg call sets this before the hit test after it reads it. A non-finite
  // direction is never a hit, yet its 90 degrees still enters the list.
  bool finite = true;
  t.angs_reg.push_back(line_angle_deg(hat, truth, &finite));
  t.hits_reg += finite && axis_line(hat) == axis_line(truth);
  const Eigen::Vector3d cls = V.col(static_cast<Eigen::Index>(first_argmax(alog, 3)));
  t.angs_cls.push_back(line_angle_deg(cls, truth, &finite));
  t.hits_cls += finite && axis_line(cls) == axis_line(truth);
}

Json rounded_or_null(double x, int places) {
  // An empty median arrives as NaN, is stored as null and prints as "nan" through fixed3.
  return std::isfinite(x) ? Json(round_half_even(x, places)) : Json(nullptr);
}

std::string fixed3(const Json& v) { return v.is_number() ? format_fixed(v.get<double>(), 3) : "nan"; }

std::string python_value(const Json& v, const char* null_text) {
  if (v.is_null()) return null_text;
  // Floats are tested first because is_number also accepts them, and the integer branch would cut
  // 0.5 to 0.
  if (v.is_number_float()) return shortest_repr(v.get<double>());
  if (v.is_number()) return std::to_string(v.get<std::int64_t>());
  if (v.is_string()) return v.get<std::string>();
  return dump_json(v, JsonStyle::Compact);
}

}  // namespace kinemora::ml
