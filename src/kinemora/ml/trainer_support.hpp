#pragma once
// What the hand-written trainers of the plain C++ networks share (the graph
// network's, the point-cloud joint network's and the masked-point
// pretraining's): parameters and their gradients by layer name, the
// max-pooled point encoder "enc.0" / "enc.2" / "enc.4" forward and backward,
// the axis-class and sign-free axis-direction terms, Adam, the seeded
// shuffles and the robot split, the type weights, the held-out statistics
// and the number forms of the metrics and the reports.
//
// Every sum runs in a fixed order and nothing is threaded, so the same seed
// and data give the same floats, and model files the same bytes.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/determinism.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/dense.hpp"
#include "kinemora/numpy_random.hpp"

namespace kinemora::ml {

// The layers of `params` by name ("<layer>.weight", "<layer>.bias"), and of
// `grads` (same names and order) when given. std::invalid_argument naming a
// layer the network lacks.
class LayerParams {
 public:
  LayerParams(const StateDict& params, StateDict* grads);
  const ParamTensor& w(const std::string& layer) const { return params_[at(layer + ".weight")].second; }
  const ParamTensor& b(const std::string& layer) const { return params_[at(layer + ".bias")].second; }
  ParamTensor& gw(const std::string& layer) const { return (*grads_)[at(layer + ".weight")].second; }
  ParamTensor& gb(const std::string& layer) const { return (*grads_)[at(layer + ".bias")].second; }
  bool has_grads() const { return grads_ != nullptr; }

 private:
  std::size_t at(const std::string& name) const;
  const StateDict& params_;
  StateDict* grads_;
  std::map<std::string, std::size_t> index_;
};

// A copy of `params` with every value 0 (gradients, moments).
StateDict zeros_like(const StateDict& params);
void set_zero(StateDict& params);
std::size_t parameter_count(const StateDict& params);

// The point encoder of `clouds` clouds of `points` rows each (row width from
// enc.0): three ReLU layers, then the maximum of every channel over a cloud's
// points. `winner` is the point each maximum came from (the first on a tie).
struct PooledPoints {
  FloatBlock a1, a2, a3;
  FloatBlock pooled;  // clouds x width
  std::vector<std::size_t> winner;
};
PooledPoints encode_pooled(const LayerParams& p, const FloatBlock& pts, std::size_t clouds, std::size_t points);
// Adds the encoder's gradients for `d_pooled` (clouds x width) into the grads.
void encode_pooled_backward(const LayerParams& p, const FloatBlock& pts, const PooledPoints& f, std::size_t clouds,
                            std::size_t points, const FloatBlock& d_pooled);

// The axis terms over the listed rows: the mean cross-entropy of the three
// axis-class logits against `axis_cls`, plus the mean of 1 - |cos| between
// the regression output and `axis_reg` (both taken as directions; a zero
// vector stays zero). Adds their gradients into d_alog and d_areg (rows x 3).
// Zero without rows.
double axis_terms(const FloatBlock& alog, const FloatBlock& areg, const std::vector<std::size_t>& rows,
                  const std::vector<int>& axis_cls, const std::vector<float>& axis_reg, FloatBlock& d_alog,
                  FloatBlock& d_areg);

// Dropout's factors for n activations: 0 where a draw of `rng` falls below
// `rate`, else 1 / (1 - rate); all 1 without a generator.
FloatBlock dropout_keep(std::size_t n, double rate, Rng* rng);

// Softmax of n logits (n <= 4) in 64-bit arithmetic.
void softmax_into(const float* logits, int n, double* p);

// Adam with L2 weight decay (added to the gradient), its moments kept as
// 32-bit floats beside the parameters.
class Adam {
 public:
  Adam(const StateDict& params, double lr, double weight_decay);
  void step(StateDict& params, const StateDict& grads);

 private:
  double lr_, weight_decay_;
  StateDict m1_, m2_;
  std::int64_t steps_ = 0;
};

// Every point (rows of 3 floats) of `pts` turned by R.
std::vector<float> rotated_points(const std::vector<float>& pts, const Eigen::Matrix3d& R);

// Fisher-Yates over `v` with `rng`'s integers.
void shuffle_positions(std::vector<std::size_t>& v, NumpyGenerator& rng);

// max(1, floor(0.25 n)).
std::size_t held_out_count(std::size_t n);
// The held-out positions of n items, ascending: the first draws of `rng`
// shuffle the positions and the first held_out_count of them are held out.
std::vector<std::size_t> draw_held_out(std::size_t n, NumpyGenerator& rng);
std::vector<std::size_t> held_out_positions(std::size_t n, std::int64_t seed);

// S / (4 max(n_c, 1)) per type class.
std::array<float, 4> type_class_weights(const std::array<std::int64_t, 4>& counts);

// Median (mean of the middle two of an even count); NaN when empty.
double median_of(std::vector<double> v);
// The angle in degrees between two lines (sign ignored); a NaN direction is a
// miss at 90 degrees with *finite false.
double line_angle_deg(const Eigen::Vector3d& predicted, const Eigen::Vector3d& truth, bool* finite);

// Both axis heads' answers for one articulated example with child frame V
// and true axis `truth`: the regression coefficients (3) normalised and
// mapped back through V, and the frame column the largest axis-class logit
// names; each angle appended and each coordinate-line hit counted.
struct AxisHeadTally {
  std::vector<double>& angs_reg;
  std::int64_t& hits_reg;
  std::vector<double>& angs_cls;
  std::int64_t& hits_cls;
};
void score_axis_heads(const Eigen::Matrix3d& V, const float* axis_logits, const float* axis_reg,
                      const Eigen::Vector3d& truth, AxisHeadTally tally);

// A finite value rounded half-even to `places`, else null.
Json rounded_or_null(double x, int places);
// A metric in fixed-point with three decimals; "nan" for null.
std::string fixed3(const Json& v);
// A metric as a Python literal: shortest float form, integers, texts bare.
std::string python_value(const Json& v, const char* null_text = "None");

}  // namespace kinemora::ml
