#pragma once
// The two arguments of a face's solid-angle arc tangent at a point, for two
// or four faces at once: the numerator a . (b x c) and the denominator
// |a||b||c| + (a . b)|c| + (a . c)|b| + (b . c)|a|, from the offsets a, b, c
// of the face's corners from the point and their lengths. Each lane takes
// the scalar spelling's steps in its order (the cross product's terms as
// Vec3::cross makes them; dot products summed from the first term), so its
// numbers are the scalar's to the bit. x86-64 only: the two-lane forms need
// SSE2, which every such processor has; the four-lane forms are compiled
// for AVX2 alone (a target attribute) and are called only from functions
// compiled so, on processors that have it.
#if defined(__x86_64__)
#include <immintrin.h>

namespace kinemora::joints {

inline __m128d dot2(__m128d ux, __m128d uy, __m128d uz, __m128d wx, __m128d wy, __m128d wz) {
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(ux, wx), _mm_mul_pd(uy, wy)), _mm_mul_pd(uz, wz));
}

inline void solid_angle_arguments2(__m128d ax, __m128d ay, __m128d az, __m128d bx, __m128d by, __m128d bz,
                                   __m128d cx, __m128d cy, __m128d cz, __m128d la, __m128d lb, __m128d lc,
                                   __m128d& numerator, __m128d& denominator) {
  const __m128d x0 = _mm_sub_pd(_mm_mul_pd(by, cz), _mm_mul_pd(bz, cy));
  const __m128d x1 = _mm_sub_pd(_mm_mul_pd(bz, cx), _mm_mul_pd(bx, cz));
  const __m128d x2 = _mm_sub_pd(_mm_mul_pd(bx, cy), _mm_mul_pd(by, cx));
  numerator = dot2(ax, ay, az, x0, x1, x2);
  denominator = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(la, lb), lc), _mm_mul_pd(dot2(ax, ay, az, bx, by, bz), lc)),
                 _mm_mul_pd(dot2(ax, ay, az, cx, cy, cz), lb)),
      _mm_mul_pd(dot2(bx, by, bz, cx, cy, cz), la));
}

__attribute__((target("avx2"))) inline __m256d dot4(__m256d ux, __m256d uy, __m256d uz, __m256d wx, __m256d wy,
                                                    __m256d wz) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ux, wx), _mm256_mul_pd(uy, wy)), _mm256_mul_pd(uz, wz));
}

__attribute__((target("avx2"))) inline void solid_angle_arguments4(__m256d ax, __m256d ay, __m256d az, __m256d bx,
                                                                   __m256d by, __m256d bz, __m256d cx, __m256d cy,
                                                                   __m256d cz, __m256d la, __m256d lb, __m256d lc,
                                                                   __m256d& numerator, __m256d& denominator) {
  const __m256d x0 = _mm256_sub_pd(_mm256_mul_pd(by, cz), _mm256_mul_pd(bz, cy));
  const __m256d x1 = _mm256_sub_pd(_mm256_mul_pd(bz, cx), _mm256_mul_pd(bx, cz));
  const __m256d x2 = _mm256_sub_pd(_mm256_mul_pd(bx, cy), _mm256_mul_pd(by, cx));
  numerator = dot4(ax, ay, az, x0, x1, x2);
  denominator = _mm256_add_pd(
      _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(la, lb), lc), _mm256_mul_pd(dot4(ax, ay, az, bx, by, bz), lc)),
          _mm256_mul_pd(dot4(ax, ay, az, cx, cy, cz), lb)),
      _mm256_mul_pd(dot4(bx, by, bz, cx, cy, cz), la));
}

}  // namespace kinemora::joints
#endif
