#pragma once
// A quick arc tangent with a known bound on its error, for sums of angles
// that are only compared with a threshold: where the rough sum lies clear of
// the threshold by more than its error can move it, the exact sum lies on
// the same side, and only the sums near the threshold need the library's
// arc tangent.
#include <array>
#include <cmath>
#include <cstddef>

namespace kinemora::joints {

// The most rough_atan2 is off by, in radians: the polynomial's own error
// (under 2e-8 over [0, 1]) with a wide margin for the roundings of its
// evaluation and of the quadrant's turn.
inline constexpr double kRoughAtanError = 1e-6;

// The coefficients of rough_atan_unit's polynomial in t^2, the highest
// first (the classic minimax fit).
inline constexpr std::array<double, 9> kRoughAtanFit = {0.0028662257,  -0.0161657367, 0.0429096138,
                                                       -0.0752896400, 0.1065626393,  -0.1420889944,
                                                       0.1999355085,  -0.3333314528, 1.0};

// t times the polynomial of kRoughAtanFit in t^2, by Horner's rule: of a
// scalar, or lane by lane of a register (through its product and sum).
template <class Value, class Mul, class Add>
inline Value rough_atan_poly(const Value& t, Mul mul, Add add, Value (*splat)(double)) {
  const Value x2 = mul(t, t);
  Value p = splat(kRoughAtanFit[0]);
  p = add(mul(p, x2), splat(kRoughAtanFit[1]));
  p = add(mul(p, x2), splat(kRoughAtanFit[2]));
  p = add(mul(p, x2), splat(kRoughAtanFit[3]));
  p = add(mul(p, x2), splat(kRoughAtanFit[4]));
  p = add(mul(p, x2), splat(kRoughAtanFit[5]));
  p = add(mul(p, x2), splat(kRoughAtanFit[6]));
  p = add(mul(p, x2), splat(kRoughAtanFit[7]));
  p = add(mul(p, x2), splat(kRoughAtanFit[8]));
  return mul(t, p);
}

// atan(t) for 0 <= t <= 1: an odd polynomial of degree 17 (error under
// 2e-8), by Horner's rule from the highest coefficient.
inline double rough_atan_unit(double t) {
  return rough_atan_poly<double>(
      t, [](double a, double b) { return a * b; }, [](double a, double b) { return a + b; },
      [](double c) { return c; });
}

// The most coarse_atan2 is off by, in radians: its fit's own error (under
// 0.00151 over [0, 1]) with a margin for the roundings.
inline constexpr double kCoarseAtanError = 0.0016;

// atan(t) for 0 <= t <= 1 within 0.00151: pi/4 t - t (t - 1) (0.2447 +
// 0.0663 t), a third of the work of the fit above, for sums that lie far
// from their threshold (a winding sum away from a surface is near 0 or 4 pi,
// its threshold 2 pi) and so need no more.
inline double coarse_atan_unit(double t) {
  return 0.78539816339744831 * t - t * (t - 1.0) * (0.2447 + 0.0663 * t);
}

// atan2(y, x) from an arc tangent `unit` over [0, 1] into `out`; false
// (nothing written) where the library's answer hangs on signs of zero or the
// arguments are not finite numbers: both zero, either infinite or NaN.
// The quadrants' turns of atan2_from_unit.
inline constexpr double kRoughHalfPi = 1.57079632679489661923;
inline constexpr double kRoughPi = 3.14159265358979323846;

template <double (*Unit)(double)>
inline bool atan2_from_unit(double y, double x, double* out) {
  constexpr double kHalfPi = kRoughHalfPi;
  constexpr double kPi = kRoughPi;
  const double ax = std::abs(x), ay = std::abs(y);
  const double big = ax > ay ? ax : ay;
  if (!(big > 0.0) || !std::isfinite(big)) return false;
  double a = Unit((ax > ay ? ay : ax) / big);
  if (ay > ax) a = kHalfPi - a;
  if (x < 0.0) a = kPi - a;
  // The sign of y, of zero too (atan2(-0, -1) is -pi), as the library takes it.
  *out = std::signbit(y) ? -a : a;
  return true;
}

// atan2(y, x) within kRoughAtanError, declining as atan2_from_unit does.
inline bool rough_atan2(double y, double x, double* out) { return atan2_from_unit<rough_atan_unit>(y, x, out); }

// atan2(y, x) within kCoarseAtanError, declining where rough_atan2 does.
inline bool coarse_atan2(double y, double x, double* out) { return atan2_from_unit<coarse_atan_unit>(y, x, out); }

}  // namespace kinemora::joints
