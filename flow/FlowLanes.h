// Per-pixel float steps of the flow solvers, internal to flow/: the
// rounding of a double step back to float, and the robust weights and
// quadratic-form residuals in two forms, one float or four floats (F4,
// SSE2). SSE2 addition, multiplication, division, square root and
// conversion are each correctly rounded, so a lane gives the bits of the
// scalar step; every expression keeps the scalar grouping.
#ifndef FLOW_FLOWLANES_H
#define FLOW_FLOWLANES_H

#include <emmintrin.h>

#include <cmath>

namespace NFlowLanes {

// Rounds a double step back to float; the one place where a value computed
// in double becomes a stored float.
inline float toFloat(double value) { return static_cast<float>(value); }

using F4 = __m128;

inline float load(const float* p, float) { return *p; }
inline F4 load(const float* p, F4) { return _mm_loadu_ps(p); }
inline void store(float* p, float value) { *p = value; }
inline void store(float* p, F4 value) { _mm_storeu_ps(p, value); }
inline float broadcast(float value, float) { return value; }
inline F4 broadcast(float value, F4) { return _mm_set1_ps(value); }

// Runs body(i, lanes) four pixels at a time (lanes an F4) and the
// remainder one by one (lanes a float).
template <class Body>
inline void forPixels(int n, Body body) {
  int i = 0;
  for (; i + 4 <= n; i += 4) body(i, F4());
  for (; i < n; i++) body(i, 0.0f);
}

// numerator / sqrt(value), value widened to double, rounded to float.
inline float invRoot(double numerator, float value) {
  return toFloat(numerator / std::sqrt(static_cast<double>(value)));
}
inline F4 invRoot(double numerator, F4 value) {
  const __m128d num = _mm_set1_pd(numerator);
  const __m128d lo = _mm_div_pd(num, _mm_sqrt_pd(_mm_cvtps_pd(value)));
  const __m128d hi = _mm_div_pd(num, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(value, value))));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// numerator / sqrt(value + 1e-6) with the sum, the root and the quotient in
// double, rounded to float.
inline float robustWeight(double numerator, float value) {
  return toFloat(numerator / std::sqrt(static_cast<double>(value) + 1e-6));
}
inline F4 robustWeight(double numerator, F4 value) {
  const __m128d num = _mm_set1_pd(numerator), offset = _mm_set1_pd(1e-6);
  const __m128d lo = _mm_div_pd(num, _mm_sqrt_pd(_mm_add_pd(_mm_cvtps_pd(value), offset)));
  const __m128d hi =
      _mm_div_pd(num, _mm_sqrt_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(value, value)), offset)));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// Residual of a quadratic form, quadratic + 2 * linear, the doubling and
// the sum in double, rounded to float, then negative values set to 0 (a
// NaN or -0 is kept, as by the comparison).
inline float residual(float quadratic, float linear) {
  const float r = toFloat(static_cast<double>(quadratic) + 2.0 * static_cast<double>(linear));
  return r < 0.0f ? 0.0f : r;
}
inline F4 residual(F4 quadratic, F4 linear) {
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d lo = _mm_add_pd(_mm_cvtps_pd(quadratic), _mm_mul_pd(two, _mm_cvtps_pd(linear)));
  const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(quadratic, quadratic)),
                                _mm_mul_pd(two, _mm_cvtps_pd(_mm_movehl_ps(linear, linear))));
  const F4 r = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  return _mm_andnot_ps(_mm_cmplt_ps(r, _mm_setzero_ps()), r);
}

}  // namespace NFlowLanes

#endif
