#include "kinemora/joints/solid_angles.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kinemora/joints/rough_atan.hpp"
#include "kinemora/joints/solid_angle_lanes.hpp"
#include "kinemora/joints/winding_tree.hpp"

namespace kinemora::joints {

using geometry::Vec3;

namespace {

// The widest registers the loops below fill: each lays out the mesh padded
// to a multiple of this many.
constexpr std::size_t kLanes = 8;

}  // namespace

FaceLayout::FaceLayout(geometry::MeshRef mesh) : faces_(static_cast<std::size_t>(mesh.faces.rows())) {
  const auto& V = mesh.vertices;
  const auto& F = mesh.faces;
  const auto verts = static_cast<std::size_t>(V.rows());
  const std::size_t verts_padded = (verts + kLanes - 1) / kLanes * kLanes;
  std::vector<double>* coords[3] = {&vx_, &vy_, &vz_};
  for (int i = 0; i < 3; ++i) {
    coords[i]->assign(verts_padded, 0.0);
    for (std::size_t v = 0; v < verts; ++v) (*coords[i])[v] = V(static_cast<Eigen::Index>(v), i);
  }
  const std::size_t faces_padded = (faces_ + kLanes - 1) / kLanes * kLanes;
  for (auto& c : corner_) c.resize(faces_padded);
  for (auto& r : vertex_) r.resize(faces_padded);
  for (std::size_t f = 0; f < faces_padded; ++f) {
    const auto from = static_cast<Eigen::Index>(f < faces_ ? f : 0);
    for (int j = 0; j < 3; ++j) {
      const auto row = static_cast<std::uint32_t>(F(from, j));
      vertex_[j][f] = row;
      for (int i = 0; i < 3; ++i) corner_[3 * j + i][f] = V(static_cast<Eigen::Index>(row), i);
    }
  }
}

namespace {

// The laid-out mesh and the arrays one point's loop fills.
struct Loop {
  std::size_t faces = 0, faces_padded = 0, verts_padded = 0;
  const double *vx = nullptr, *vy = nullptr, *vz = nullptr;
  const double* corner[9] = {};
  const std::uint32_t* vertex[3] = {};
  double *lengths = nullptr, *numerators = nullptr, *denominators = nullptr, *angles = nullptr;
};

// The constants of coarse_atan_unit and of the quadrant's turns.
constexpr double kQuarterPi = 0.78539816339744831, kFit0 = 0.2447, kFit1 = 0.0663;
constexpr double kHalfPi = 1.57079632679489661923, kPi = 3.14159265358979323846;

// Twice each of the angles of faces [from, from + count) added to `sum`, the
// padding's left out: in the loop that makes them, so that the chain of
// additions (in the faces' order, as a face-by-face loop adds them) runs
// alongside the next faces' arithmetic.
inline void add_angles(const Loop& in, std::size_t from, std::size_t count, double& sum) {
  for (std::size_t f = from; f < from + count && f < in.faces; ++f) sum += 2.0 * in.angles[f];
}

#if defined(__x86_64__)

// One point's lengths, arguments and coarse angles, two faces at a time;
// false where coarse_atan2 declines some face. Each step is the scalar
// spelling's, in its order: offsets, then x^2 + y^2, plus z^2 as
// Vec3::norm sums them; the cross product's terms as Vec3::cross makes
// them; dot products summed from the first term; coarse_atan_unit's
// polynomial as written; both sides of each choice made and one kept.
bool packed2(const Loop& in, const Vec3& p, double* sum) {
  const __m128d px = _mm_set1_pd(p.x()), py = _mm_set1_pd(p.y()), pz = _mm_set1_pd(p.z());
  for (std::size_t v = 0; v < in.verts_padded; v += 2) {
    const __m128d x = _mm_sub_pd(_mm_loadu_pd(in.vx + v), px);
    const __m128d y = _mm_sub_pd(_mm_loadu_pd(in.vy + v), py);
    const __m128d z = _mm_sub_pd(_mm_loadu_pd(in.vz + v), pz);
    _mm_storeu_pd(in.lengths + v,
                  _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z))));
  }
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d sign_mask = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
  const __m128d quarter_pi = _mm_set1_pd(kQuarterPi), fit0 = _mm_set1_pd(kFit0), fit1 = _mm_set1_pd(kFit1);
  const __m128d half_pi = _mm_set1_pd(kHalfPi), pi = _mm_set1_pd(kPi);
  const auto choose = [](__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
  };
  __m128d all_taken = _mm_cmpeq_pd(zero, zero);
  double total = 0.0;
  for (std::size_t f = 0; f < in.faces_padded; f += 2) {
    const auto at = [&](int k) { return _mm_loadu_pd(in.corner[k] + f); };
    const __m128d ax = _mm_sub_pd(at(0), px), ay = _mm_sub_pd(at(1), py), az = _mm_sub_pd(at(2), pz);
    const __m128d bx = _mm_sub_pd(at(3), px), by = _mm_sub_pd(at(4), py), bz = _mm_sub_pd(at(5), pz);
    const __m128d cx = _mm_sub_pd(at(6), px), cy = _mm_sub_pd(at(7), py), cz = _mm_sub_pd(at(8), pz);
    const auto length = [&](int j) {
      return _mm_set_pd(in.lengths[in.vertex[j][f + 1]], in.lengths[in.vertex[j][f]]);
    };
    __m128d y, x;
    solid_angle_arguments2(ax, ay, az, bx, by, bz, cx, cy, cz, length(0), length(1), length(2), y, x);
    _mm_storeu_pd(in.numerators + f, y);
    _mm_storeu_pd(in.denominators + f, x);
    const __m128d abs_x = _mm_and_pd(x, abs_mask), abs_y = _mm_and_pd(y, abs_mask);
    const __m128d x_wider = _mm_cmpgt_pd(abs_x, abs_y), y_wider = _mm_cmpgt_pd(abs_y, abs_x);
    const __m128d big = choose(x_wider, abs_x, abs_y), small = choose(x_wider, abs_y, abs_x);
    all_taken = _mm_and_pd(all_taken, _mm_and_pd(_mm_cmpgt_pd(big, zero), _mm_cmplt_pd(big, infinity)));
    const __m128d t = _mm_div_pd(small, big);
    __m128d a = _mm_sub_pd(_mm_mul_pd(quarter_pi, t),
                           _mm_mul_pd(_mm_mul_pd(t, _mm_sub_pd(t, one)), _mm_add_pd(fit0, _mm_mul_pd(fit1, t))));
    a = choose(y_wider, _mm_sub_pd(half_pi, a), a);
    a = choose(_mm_cmplt_pd(x, zero), _mm_sub_pd(pi, a), a);
    _mm_storeu_pd(in.angles + f, _mm_xor_pd(a, _mm_and_pd(y, sign_mask)));
    add_angles(in, f, 2, total);
  }
  *sum = total;
  return _mm_movemask_pd(all_taken) == 3;
}

// packed2 four faces at a time, on processors that have the registers:
// each function below is compiled for them alone (a target attribute, which
// both compilers honour; a lambda would not inherit it, so the helpers are
// functions).
#define KINEMORA_WIDE __attribute__((target("avx2")))
// Row k of the corners' coordinates at faces [f, f + 4).
KINEMORA_WIDE inline __m256d corners4(const Loop& in, int k, std::size_t f) {
  return _mm256_loadu_pd(in.corner[k] + f);
}

// Corner j's lengths at faces [f, f + 4): loaded one by one, as a gather
// instruction is slower here.
KINEMORA_WIDE inline __m256d lengths4(const Loop& in, int j, std::size_t f) {
  const std::uint32_t* rows = in.vertex[j] + f;
  return _mm256_set_pd(in.lengths[rows[3]], in.lengths[rows[2]], in.lengths[rows[1]], in.lengths[rows[0]]);
}

KINEMORA_WIDE bool packed4(const Loop& in, const Vec3& p, double* sum) {
  const __m256d px = _mm256_set1_pd(p.x()), py = _mm256_set1_pd(p.y()), pz = _mm256_set1_pd(p.z());
  for (std::size_t v = 0; v < in.verts_padded; v += 4) {
    const __m256d x = _mm256_sub_pd(_mm256_loadu_pd(in.vx + v), px);
    const __m256d y = _mm256_sub_pd(_mm256_loadu_pd(in.vy + v), py);
    const __m256d z = _mm256_sub_pd(_mm256_loadu_pd(in.vz + v), pz);
    const __m256d squares = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z));
    _mm256_storeu_pd(in.lengths + v, _mm256_sqrt_pd(squares));
  }
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d sign_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d quarter_pi = _mm256_set1_pd(kQuarterPi), fit0 = _mm256_set1_pd(kFit0), fit1 = _mm256_set1_pd(kFit1);
  const __m256d half_pi = _mm256_set1_pd(kHalfPi), pi = _mm256_set1_pd(kPi);
  __m256d all_taken = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  double total = 0.0;
  for (std::size_t f = 0; f < in.faces_padded; f += 4) {
    const __m256d ax = _mm256_sub_pd(corners4(in, 0, f), px), ay = _mm256_sub_pd(corners4(in, 1, f), py);
    const __m256d az = _mm256_sub_pd(corners4(in, 2, f), pz);
    const __m256d bx = _mm256_sub_pd(corners4(in, 3, f), px), by = _mm256_sub_pd(corners4(in, 4, f), py);
    const __m256d bz = _mm256_sub_pd(corners4(in, 5, f), pz);
    const __m256d cx = _mm256_sub_pd(corners4(in, 6, f), px), cy = _mm256_sub_pd(corners4(in, 7, f), py);
    const __m256d cz = _mm256_sub_pd(corners4(in, 8, f), pz);
    __m256d y, x;
    solid_angle_arguments4(ax, ay, az, bx, by, bz, cx, cy, cz, lengths4(in, 0, f), lengths4(in, 1, f),
                           lengths4(in, 2, f), y, x);
    _mm256_storeu_pd(in.numerators + f, y);
    _mm256_storeu_pd(in.denominators + f, x);
    const __m256d abs_x = _mm256_and_pd(x, abs_mask), abs_y = _mm256_and_pd(y, abs_mask);
    const __m256d x_wider = _mm256_cmp_pd(abs_x, abs_y, _CMP_GT_OQ), y_wider = _mm256_cmp_pd(abs_y, abs_x, _CMP_GT_OQ);
    const __m256d big = _mm256_blendv_pd(abs_y, abs_x, x_wider), small = _mm256_blendv_pd(abs_x, abs_y, x_wider);
    all_taken = _mm256_and_pd(
        all_taken, _mm256_and_pd(_mm256_cmp_pd(big, zero, _CMP_GT_OQ), _mm256_cmp_pd(big, infinity, _CMP_LT_OQ)));
    const __m256d t = _mm256_div_pd(small, big);
    __m256d a = _mm256_sub_pd(
        _mm256_mul_pd(quarter_pi, t),
        _mm256_mul_pd(_mm256_mul_pd(t, _mm256_sub_pd(t, one)), _mm256_add_pd(fit0, _mm256_mul_pd(fit1, t))));
    a = _mm256_blendv_pd(a, _mm256_sub_pd(half_pi, a), y_wider);
    a = _mm256_blendv_pd(a, _mm256_sub_pd(pi, a), _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
    _mm256_storeu_pd(in.angles + f, _mm256_xor_pd(a, _mm256_and_pd(y, sign_mask)));
    add_angles(in, f, 4, total);
  }
  *sum = total;
  return _mm256_movemask_pd(all_taken) == 15;
}
#undef KINEMORA_WIDE

// packed4 eight faces at a time, on processors that have the registers.
// Every step is one of the rounding-mode forms of the operation (round to
// nearest, as the default mode rounds), which the compiler never fuses into
// a multiply-add: the registers' target brings fused operations with it,
// and a fused product would round differently from the scalar spelling.
// The masked forms, every lane kept, name the lanes' fallback, which the
// plain forms leave undefined (and the compiler then warns of).
#define KINEMORA_WIDEST __attribute__((target("avx512f,avx512dq")))
constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
constexpr __mmask8 kEvery = 0xff;
KINEMORA_WIDEST inline __m512d add8(__m512d a, __m512d b) {
  return _mm512_mask_add_round_pd(_mm512_setzero_pd(), kEvery, a, b, kNearest);
}
KINEMORA_WIDEST inline __m512d sub8(__m512d a, __m512d b) {
  return _mm512_mask_sub_round_pd(_mm512_setzero_pd(), kEvery, a, b, kNearest);
}
KINEMORA_WIDEST inline __m512d mul8(__m512d a, __m512d b) {
  return _mm512_mask_mul_round_pd(_mm512_setzero_pd(), kEvery, a, b, kNearest);
}
KINEMORA_WIDEST inline __m512d div8(__m512d a, __m512d b) {
  return _mm512_mask_div_round_pd(_mm512_setzero_pd(), kEvery, a, b, kNearest);
}
KINEMORA_WIDEST inline __m512d sqrt8(__m512d a) {
  return _mm512_mask_sqrt_round_pd(_mm512_setzero_pd(), kEvery, a, kNearest);
}
KINEMORA_WIDEST inline __m512d dot8(__m512d ux, __m512d uy, __m512d uz, __m512d wx, __m512d wy, __m512d wz) {
  return add8(add8(mul8(ux, wx), mul8(uy, wy)), mul8(uz, wz));
}

// Row k of the corners' coordinates at faces [f, f + 8).
KINEMORA_WIDEST inline __m512d corners8(const Loop& in, int k, std::size_t f) {
  return _mm512_loadu_pd(in.corner[k] + f);
}

// Corner j's lengths at faces [f, f + 8), loaded one by one.
KINEMORA_WIDEST inline __m512d lengths8(const Loop& in, int j, std::size_t f) {
  const std::uint32_t* rows = in.vertex[j] + f;
  const double* l = in.lengths;
  return _mm512_set_pd(l[rows[7]], l[rows[6]], l[rows[5]], l[rows[4]], l[rows[3]], l[rows[2]], l[rows[1]],
                       l[rows[0]]);
}

KINEMORA_WIDEST bool packed8(const Loop& in, const Vec3& p, double* sum) {
  const __m512d px = _mm512_set1_pd(p.x()), py = _mm512_set1_pd(p.y()), pz = _mm512_set1_pd(p.z());
  for (std::size_t v = 0; v < in.verts_padded; v += 8) {
    const __m512d x = sub8(_mm512_loadu_pd(in.vx + v), px);
    const __m512d y = sub8(_mm512_loadu_pd(in.vy + v), py);
    const __m512d z = sub8(_mm512_loadu_pd(in.vz + v), pz);
    _mm512_storeu_pd(in.lengths + v, sqrt8(add8(add8(mul8(x, x), mul8(y, y)), mul8(z, z))));
  }
  const __m512d abs_mask = _mm512_castsi512_pd(_mm512_set1_epi64(0x7fffffffffffffffLL));
  const __m512d sign_mask = _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL)));
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
  const __m512d infinity = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  const __m512d quarter_pi = _mm512_set1_pd(kQuarterPi), fit0 = _mm512_set1_pd(kFit0), fit1 = _mm512_set1_pd(kFit1);
  const __m512d half_pi = _mm512_set1_pd(kHalfPi), pi = _mm512_set1_pd(kPi);
  __mmask8 all_taken = 0xff;
  double total = 0.0;
  for (std::size_t f = 0; f < in.faces_padded; f += 8) {
    const __m512d ax = sub8(corners8(in, 0, f), px), ay = sub8(corners8(in, 1, f), py);
    const __m512d az = sub8(corners8(in, 2, f), pz);
    const __m512d bx = sub8(corners8(in, 3, f), px), by = sub8(corners8(in, 4, f), py);
    const __m512d bz = sub8(corners8(in, 5, f), pz);
    const __m512d cx = sub8(corners8(in, 6, f), px), cy = sub8(corners8(in, 7, f), py);
    const __m512d cz = sub8(corners8(in, 8, f), pz);
    const __m512d la = lengths8(in, 0, f), lb = lengths8(in, 1, f), lc = lengths8(in, 2, f);
    const __m512d x0 = sub8(mul8(by, cz), mul8(bz, cy));
    const __m512d x1 = sub8(mul8(bz, cx), mul8(bx, cz));
    const __m512d x2 = sub8(mul8(bx, cy), mul8(by, cx));
    const __m512d y = dot8(ax, ay, az, x0, x1, x2);
    const __m512d x = add8(add8(add8(mul8(mul8(la, lb), lc), mul8(dot8(ax, ay, az, bx, by, bz), lc)),
                                mul8(dot8(ax, ay, az, cx, cy, cz), lb)),
                           mul8(dot8(bx, by, bz, cx, cy, cz), la));
    _mm512_storeu_pd(in.numerators + f, y);
    _mm512_storeu_pd(in.denominators + f, x);
    const __m512d abs_x = _mm512_and_pd(x, abs_mask), abs_y = _mm512_and_pd(y, abs_mask);
    const __mmask8 x_wider = _mm512_cmp_pd_mask(abs_x, abs_y, _CMP_GT_OQ);
    const __mmask8 y_wider = _mm512_cmp_pd_mask(abs_y, abs_x, _CMP_GT_OQ);
    const __m512d big = _mm512_mask_blend_pd(x_wider, abs_y, abs_x);
    const __m512d small = _mm512_mask_blend_pd(x_wider, abs_x, abs_y);
    all_taken &= static_cast<__mmask8>(_mm512_cmp_pd_mask(big, zero, _CMP_GT_OQ) &
                                       _mm512_cmp_pd_mask(big, infinity, _CMP_LT_OQ));
    const __m512d t = div8(small, big);
    __m512d a = sub8(mul8(quarter_pi, t), mul8(mul8(t, sub8(t, one)), add8(fit0, mul8(fit1, t))));
    a = _mm512_mask_blend_pd(y_wider, a, sub8(half_pi, a));
    a = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ), a, sub8(pi, a));
    _mm512_storeu_pd(in.angles + f, _mm512_xor_pd(a, _mm512_and_pd(y, sign_mask)));
    // The doubling is exact, so the additions round alike fused or not.
    add_angles(in, f, 8, total);
  }
  *sum = total;
  return all_taken == 0xff;
}
#undef KINEMORA_WIDEST

#else

// The same, one face at a time, where no packed registers are known.
bool packed2(const Loop& in, const Vec3& p, double* sum) {
  for (std::size_t v = 0; v < in.verts_padded; ++v)
    in.lengths[v] = Vec3(in.vx[v] - p.x(), in.vy[v] - p.y(), in.vz[v] - p.z()).norm();
  bool taken = true;
  double total = 0.0;
  for (std::size_t f = 0; f < in.faces_padded; ++f) {
    const auto corner = [&](int j) {
      return Vec3(in.corner[3 * j][f] - p.x(), in.corner[3 * j + 1][f] - p.y(), in.corner[3 * j + 2][f] - p.z());
    };
    const Vec3 a = corner(0), b = corner(1), c = corner(2);
    in.numerators[f] = solid_angle_numerator(a, b, c);
    in.denominators[f] = solid_angle_denominator(a, b, c, in.lengths[in.vertex[0][f]], in.lengths[in.vertex[1][f]],
                                                 in.lengths[in.vertex[2][f]]);
    if (!coarse_atan2(in.numerators[f], in.denominators[f], in.angles + f)) taken = false;
    add_angles(in, f, 1, total);
  }
  *sum = total;
  return taken;
}

#endif

bool can_run(std::size_t lanes) {
#if defined(__x86_64__)
  static const bool widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  static const bool wide = __builtin_cpu_supports("avx2");
  if (lanes == 8) return widest;
  if (lanes == 4) return wide;
#endif
  return lanes == 2;
}

// The path of `lanes` faces at a time; 0, the widest the processor runs.
bool packed(const Loop& in, const Vec3& p, double* sum, [[maybe_unused]] std::size_t lanes) {
#if defined(__x86_64__)
  if (lanes == 0) lanes = can_run(8) ? 8 : (can_run(4) ? 4 : 2);
  if (lanes == 8) return packed8(in, p, sum);
  if (lanes == 4) return packed4(in, p, sum);
#endif
  return packed2(in, p, sum);
}

}  // namespace

bool FaceLayout::runs_lanes(std::size_t lanes) { return can_run(lanes); }

std::optional<double> FaceLayout::arguments_and_coarse_sum(const Vec3& p, std::vector<double>& numerators,
                                                           std::vector<double>& denominators, Scratch& scratch,
                                                           std::size_t lanes) const {
  if (lanes != 0 && !can_run(lanes)) throw std::invalid_argument("this processor does not run that many lanes");
  const std::size_t padded = corner_[0].size();
  // Room for the padding's arguments too; cut back to the faces after.
  numerators.resize(padded);
  denominators.resize(padded);
  scratch.lengths.resize(vx_.size());
  scratch.angles.resize(padded);
  Loop loop;
  loop.faces = faces_;
  loop.faces_padded = padded;
  loop.verts_padded = vx_.size();
  loop.vx = vx_.data(), loop.vy = vy_.data(), loop.vz = vz_.data();
  for (int k = 0; k < 9; ++k) loop.corner[k] = corner_[k].data();
  for (int j = 0; j < 3; ++j) loop.vertex[j] = vertex_[j].data();
  loop.lengths = scratch.lengths.data();
  loop.numerators = numerators.data();
  loop.denominators = denominators.data();
  loop.angles = scratch.angles.data();
  double sum = 0.0;
  const bool taken = packed(loop, p, &sum, lanes);
  numerators.resize(faces_);
  denominators.resize(faces_);
  if (!taken) return std::nullopt;
  return sum;
}

}  // namespace kinemora::joints
