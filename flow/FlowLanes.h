// Per-pixel float steps of the flow solvers, internal to flow/: the
// rounding of a double step back to float, and the robust weights and
// quadratic-form residuals in one float (the plain form) or in a vector of
// floats: F4 (SSE2, the baseline), F8 (AVX2) and F16 (AVX-512). Vector
// addition, multiplication, division, square root and conversion are each
// correctly rounded, so a lane gives the bits of the scalar step; every
// expression keeps the scalar grouping, and nothing is fused.
//
// Each instruction-set path (namespaces Sse2, Avx2, Avx512) also names its
// widest vector F, runs per-pixel loops with it (forPixels) and holds the
// lane moves of the skewed sweeps (spans of rows, transposes, lane masks,
// the shifts to the neighbouring rows) and of the warp (truncation, index,
// gather, blend) and of the descriptor matching (lane tests, compaction of
// the passing lanes, the sum of the lanes). The wider paths are compiled for
// their instruction set by
// a target pragma and may only be called from code compiled the same way
// (ForEachPath.h), chosen at run time (numeric/CpuFeatures.h).
#ifndef FLOW_FLOWLANES_H
#define FLOW_FLOWLANES_H

#include <immintrin.h>

#include <algorithm>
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

inline F4 bitAnd(F4 a, F4 b) { return _mm_and_ps(a, b); }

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

// The lanes of row x0 .. x0 + width - 1 (j = 0 .. width - 1 at x0 + j)
// that lie in [lo, hi); the loaders give +0 in the others and the storers
// leave them alone. lo and hi bound the part of the row that may be read.
struct Span {
  int x0, lo, hi;
  bool inside(int j) const { return x0 + j >= lo && x0 + j < hi; }
};

namespace Sse2 {

using F = F4;
constexpr int kWidth = 4;
using NFlowLanes::forPixels;

inline F zero() { return _mm_setzero_ps(); }
inline F set1(float value) { return _mm_set1_ps(value); }
// Stores to an aligned vector; with `stream`, past the caches (for data
// written in bulk that will be evicted before it is read again, which then
// is not first read in).
inline void storeAligned(float* p, F value, bool stream) {
  if (stream)
    _mm_stream_ps(p, value);
  else
    _mm_store_ps(p, value);
}

inline F spanLoad(const float* row, const Span& s) {
  if (s.x0 >= s.lo && s.x0 + kWidth <= s.hi) return _mm_loadu_ps(row + s.x0);
  alignas(16) float t[kWidth];
  for (int j = 0; j < kWidth; j++) t[j] = s.inside(j) ? row[s.x0 + j] : 0.0f;
  return _mm_load_ps(t);
}
inline void spanStore(float* row, const Span& s, F value) {
  if (s.x0 >= s.lo && s.x0 + kWidth <= s.hi) return _mm_storeu_ps(row + s.x0, value);
  alignas(16) float t[kWidth];
  _mm_store_ps(t, value);
  for (int j = 0; j < kWidth; j++)
    if (s.inside(j)) row[s.x0 + j] = t[j];
}
// All bits set in the lanes inside the span, 0 elsewhere.
inline F spanMask(const Span& s) {
  alignas(16) unsigned t[kWidth];
  for (int j = 0; j < kWidth; j++) t[j] = s.inside(j) ? 0xffffffffu : 0u;
  return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// All bits set in the lanes k with 0 <= x0 - k < w and k < rows: the
// pixels of a skewed cell (lane k holds column x0 - k of its row k).
inline F laneMask(int x0, int w, int rows) {
  const __m128i k = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i x = _mm_sub_epi32(_mm_set1_epi32(x0), k);
  const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(x, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(_mm_set1_epi32(w), x));
  return _mm_castsi128_ps(_mm_and_si128(inside, _mm_cmpgt_epi32(_mm_set1_epi32(rows), k)));
}

// rows[k] lane j := rows[j] lane k.
inline void transpose(F (&rows)[kWidth]) { _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]); }

// Lane 0 from the last lane of `above`, lanes 1 .. from lanes 0 .. of `left`.
inline F upper(F above, F left) {
  const F t = _mm_shuffle_ps(above, left, _MM_SHUFFLE(0, 0, 3, 3));
  return _mm_shuffle_ps(t, left, _MM_SHUFFLE(2, 1, 2, 0));
}
// Lanes .. from lanes 1 .. of `right`, the last lane from lane 0 of `below`.
inline F lower(F right, F below) {
  const F t = _mm_shuffle_ps(right, below, _MM_SHUFFLE(0, 0, 3, 3));
  return _mm_shuffle_ps(right, t, _MM_SHUFFLE(2, 0, 2, 1));
}


// The lane tests of the descriptor matching. A Mask holds one flag per lane:
// here all bits set or none, a vector like the values. notGreater is true
// where a > b is false (NaN included), lessEqual where a <= b holds (never
// for NaN), as the scalar comparisons decide.
using Mask = F;
inline Mask notGreater(F a, F b) { return _mm_cmpngt_ps(a, b); }
inline Mask lessEqual(F a, F b) { return _mm_cmple_ps(a, b); }
inline Mask both(Mask a, Mask b) { return _mm_and_ps(a, b); }
inline Mask spanLanes(const Span& s) { return spanMask(s); }

// Writes first + j for each lane j set in `keep`, in lane order, to out[0],
// out[1], ...; returns how many. May write up to kWidth ints. Each index is
// written unconditionally and kept by advancing the count: no branch per
// lane.
inline int compress(int* out, Mask keep, int first) {
  const int bits = _mm_movemask_ps(keep);
  int n = 0;
  for (int j = 0; j < kWidth; j++) {
    out[n] = first + j;
    n += (bits >> j) & 1;
  }
  return n;
}

// The sum of the lanes, in no particular order.
inline float sumLanes(F v) {
  v = _mm_add_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_add_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// |v| (the sign bit cleared), and max(v, 0) with NaN lanes giving 0.
inline F magnitude(F v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
inline F positivePart(F v) { return _mm_max_ps(v, _mm_setzero_ps()); }
inline Mask below(F a, F b) { return _mm_cmplt_ps(a, b); }

// The norms of the histograms of L pixels: the squares of their bins
// summed in double lane by lane (addSquares, one bin of the L pixels at a
// time), then the root in double rounded to float; NaN where the sum is not
// below 2^120 (a norm of 2^60 or more, an infinite or NaN bin). The sums
// start from noSquares().
struct NormSums {
  __m128d low, high;
};
inline NormSums noSquares() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
inline void addSquares(NormSums& s, F v) {
  const __m128d lo = _mm_cvtps_pd(v), hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
  s.low = _mm_add_pd(s.low, _mm_mul_pd(lo, lo));
  s.high = _mm_add_pd(s.high, _mm_mul_pd(hi, hi));
}
inline __m128d rootBelowLimit(__m128d sum) {
  const __m128d inside = _mm_cmplt_pd(sum, _mm_set1_pd(0x1p120));
  return _mm_or_pd(_mm_and_pd(inside, _mm_sqrt_pd(sum)), _mm_andnot_pd(inside, _mm_set1_pd(NAN)));
}
inline F norms(const NormSums& s) {
  return _mm_movelh_ps(_mm_cvtpd_ps(rootBelowLimit(s.low)), _mm_cvtpd_ps(rootBelowLimit(s.high)));
}

}  // namespace Sse2

}  // namespace NFlowLanes

#pragma GCC push_options
#pragma GCC target("avx2")

namespace NFlowLanes {

using F8 = __m256;

inline F8 load(const float* p, F8) { return _mm256_loadu_ps(p); }
inline void store(float* p, F8 value) { _mm256_storeu_ps(p, value); }
inline F8 broadcast(float value, F8) { return _mm256_set1_ps(value); }
inline F8 bitAnd(F8 a, F8 b) { return _mm256_and_ps(a, b); }

// The halves of an F8 as F4 and back; the double steps take four lanes at a time.
inline F4 low(F8 v) { return _mm256_castps256_ps128(v); }
inline F4 high(F8 v) { return _mm256_extractf128_ps(v, 1); }
inline F8 join(F4 lo, F4 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }

inline F4 invRoot4(__m256d numerator, F4 value) {
  return _mm256_cvtpd_ps(_mm256_div_pd(numerator, _mm256_sqrt_pd(_mm256_cvtps_pd(value))));
}
inline F8 invRoot(double numerator, F8 value) {
  const __m256d num = _mm256_set1_pd(numerator);
  return join(invRoot4(num, low(value)), invRoot4(num, high(value)));
}
inline F4 robustWeight4(__m256d numerator, F4 value) {
  const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(value), _mm256_set1_pd(1e-6));
  return _mm256_cvtpd_ps(_mm256_div_pd(numerator, _mm256_sqrt_pd(sum)));
}
inline F8 robustWeight(double numerator, F8 value) {
  const __m256d num = _mm256_set1_pd(numerator);
  return join(robustWeight4(num, low(value)), robustWeight4(num, high(value)));
}
inline F4 residual4(F4 quadratic, F4 linear) {
  const __m256d twice = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(linear));
  return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(quadratic), twice));
}
inline F8 residual(F8 quadratic, F8 linear) {
  const F8 r = join(residual4(low(quadratic), low(linear)), residual4(high(quadratic), high(linear)));
  return _mm256_andnot_ps(_mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_LT_OQ), r);
}

namespace Avx2 {

using F = F8;
constexpr int kWidth = 8;

// Eight pixels at a time, then four, then one by one.
template <class Body>
inline void forPixels(int n, Body body) {
  int i = 0;
  for (; i + 8 <= n; i += 8) body(i, F8());
  for (; i + 4 <= n; i += 4) body(i, F4());
  for (; i < n; i++) body(i, 0.0f);
}

inline F zero() { return _mm256_setzero_ps(); }
inline F set1(float value) { return _mm256_set1_ps(value); }
inline void storeAligned(float* p, F value, bool stream) {
  if (stream)
    _mm256_stream_ps(p, value);
  else
    _mm256_store_ps(p, value);
}

inline __m256i spanBits(const Span& s) {
  const __m256i x = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(s.x0));
  return _mm256_and_si256(_mm256_cmpgt_epi32(x, _mm256_set1_epi32(s.lo - 1)),
                          _mm256_cmpgt_epi32(_mm256_set1_epi32(s.hi), x));
}
// The masked lanes are not read or written, wherever row + x0 points.
inline F spanLoad(const float* row, const Span& s) {
  if (s.x0 >= s.lo && s.x0 + kWidth <= s.hi) return _mm256_loadu_ps(row + s.x0);
  return _mm256_maskload_ps(row + s.x0, spanBits(s));
}
inline void spanStore(float* row, const Span& s, F value) {
  if (s.x0 >= s.lo && s.x0 + kWidth <= s.hi) return _mm256_storeu_ps(row + s.x0, value);
  _mm256_maskstore_ps(row + s.x0, spanBits(s), value);
}
inline F spanMask(const Span& s) { return _mm256_castsi256_ps(spanBits(s)); }

inline F laneMask(int x0, int w, int rows) {
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i x = _mm256_sub_epi32(_mm256_set1_epi32(x0), k);
  const __m256i inside =
      _mm256_and_si256(_mm256_cmpgt_epi32(x, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(w), x));
  return _mm256_castsi256_ps(_mm256_and_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(rows), k)));
}

inline void transpose(F (&r)[kWidth]) {
  F t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int m = 0; m < 4; m++) {
    r[m] = _mm256_permute2f128_ps(u[m], u[m + 4], 0x20);
    r[m + 4] = _mm256_permute2f128_ps(u[m], u[m + 4], 0x31);
  }
}

// The backward warp's steps, lane by lane as in NFlowWarp: int lanes, the
// truncation of a float (only of lanes that are in range), an index
// ix + w iy, a load of base[index] in the lanes whose mask is set (+0 in
// the others), and the blend toFloat(s0 (1 - t) + s1 t), 1 - t and the
// first product and the sum in double, s1 t in float.
using I = __m256i;
inline I truncate(F v) { return _mm256_cvttps_epi32(v); }
inline F toLanes(I v) { return _mm256_cvtepi32_ps(v); }
inline I indexOf(I ix, I iy, int w) { return _mm256_add_epi32(ix, _mm256_mullo_epi32(iy, _mm256_set1_epi32(w))); }
inline F gather(const float* base, I index, F mask) {
  return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, mask, 4);
}
inline F4 blend4(F4 s0, F4 s1, F4 t) {
  const __m256d one = _mm256_set1_pd(1.0);
  return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(s0), _mm256_sub_pd(one, _mm256_cvtps_pd(t))),
                                       _mm256_cvtps_pd(_mm_mul_ps(s1, t))));
}
inline F blend(F s0, F s1, F t) {
  return join(blend4(low(s0), low(s1), low(t)), blend4(high(s0), high(s1), high(t)));
}
// Lanes of a where mask is set, of b elsewhere.
inline F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
inline F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline F iota() { return _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7); }

inline F upper(F above, F left) {
  const __m256i t = _mm256_castps_si256(_mm256_permute2f128_ps(above, left, 0x21));
  return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(left), t, 12));
}
inline F lower(F right, F below) {
  const __m256i t = _mm256_castps_si256(_mm256_permute2f128_ps(right, below, 0x21));
  return _mm256_castsi256_ps(_mm256_alignr_epi8(t, _mm256_castps_si256(right), 4));
}


using Mask = F;
inline Mask notGreater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
inline Mask lessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline Mask both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
inline Mask spanLanes(const Span& s) { return spanMask(s); }

// The lanes set in each 8-bit mask, as byte indices in ascending order (the
// rest 0): the permutation that moves them to the front.
struct CompressTable {
  unsigned long long order[256];
  constexpr CompressTable() : order() {
    for (int bits = 0; bits < 256; bits++) {
      int n = 0;
      for (int j = 0; j < 8; j++)
        if ((bits >> j) & 1) order[bits] |= static_cast<unsigned long long>(j) << (8 * n++);
    }
  }
};
inline constexpr CompressTable kCompress{};

inline int compress(int* out, Mask keep, int first) {
  const int bits = _mm256_movemask_ps(keep);
  const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress.order[bits])));
  const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(index, order));
  return __builtin_popcount(static_cast<unsigned>(bits));
}

inline float sumLanes(F v) { return Sse2::sumLanes(_mm_add_ps(low(v), high(v))); }

inline F magnitude(F v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
inline F positivePart(F v) { return _mm256_max_ps(v, _mm256_setzero_ps()); }
inline Mask below(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }

struct NormSums {
  __m256d low, high;
};
inline NormSums noSquares() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
inline void addSquares(NormSums& s, F v) {
  const __m256d lo = _mm256_cvtps_pd(NFlowLanes::low(v)), hi = _mm256_cvtps_pd(NFlowLanes::high(v));
  s.low = _mm256_add_pd(s.low, _mm256_mul_pd(lo, lo));
  s.high = _mm256_add_pd(s.high, _mm256_mul_pd(hi, hi));
}
inline __m256d rootBelowLimit(__m256d sum) {
  const __m256d inside = _mm256_cmp_pd(sum, _mm256_set1_pd(0x1p120), _CMP_LT_OQ);
  return _mm256_blendv_pd(_mm256_set1_pd(NAN), _mm256_sqrt_pd(sum), inside);
}
inline F norms(const NormSums& s) {
  return join(_mm256_cvtpd_ps(rootBelowLimit(s.low)), _mm256_cvtpd_ps(rootBelowLimit(s.high)));
}

// The candidate lists of the matching: L ints, L ints plus one value, and
// the lanes of `values` set in `keep` written to out[0], out[1], ... in lane
// order (returns how many; may write L ints).
inline I loadInts(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline I plusInts(I v, int k) { return _mm256_add_epi32(v, _mm256_set1_epi32(k)); }
inline int compressInts(int* out, Mask keep, I values) {
  const int bits = _mm256_movemask_ps(keep);
  const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress.order[bits])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(values, order));
  return __builtin_popcount(static_cast<unsigned>(bits));
}

}  // namespace Avx2

}  // namespace NFlowLanes

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// value, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace NFlowLanes {

using F16 = __m512;

inline F16 load(const float* p, F16) { return _mm512_loadu_ps(p); }
inline void store(float* p, F16 value) { _mm512_storeu_ps(p, value); }
inline F16 broadcast(float value, F16) { return _mm512_set1_ps(value); }
inline F16 bitAnd(F16 a, F16 b) { return _mm512_and_ps(a, b); }

inline F8 low(F16 v) { return _mm512_castps512_ps256(v); }
inline F8 high(F16 v) { return _mm512_extractf32x8_ps(v, 1); }
inline F16 join(F8 lo, F8 hi) { return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1); }

inline F8 invRoot8(__m512d numerator, F8 value) {
  return _mm512_cvtpd_ps(_mm512_div_pd(numerator, _mm512_sqrt_pd(_mm512_cvtps_pd(value))));
}
inline F16 invRoot(double numerator, F16 value) {
  const __m512d num = _mm512_set1_pd(numerator);
  return join(invRoot8(num, low(value)), invRoot8(num, high(value)));
}
inline F8 robustWeight8(__m512d numerator, F8 value) {
  const __m512d sum = _mm512_add_pd(_mm512_cvtps_pd(value), _mm512_set1_pd(1e-6));
  return _mm512_cvtpd_ps(_mm512_div_pd(numerator, _mm512_sqrt_pd(sum)));
}
inline F16 robustWeight(double numerator, F16 value) {
  const __m512d num = _mm512_set1_pd(numerator);
  return join(robustWeight8(num, low(value)), robustWeight8(num, high(value)));
}
inline F8 residual8(F8 quadratic, F8 linear) {
  const __m512d twice = _mm512_mul_pd(_mm512_set1_pd(2.0), _mm512_cvtps_pd(linear));
  return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_cvtps_pd(quadratic), twice));
}
inline F16 residual(F16 quadratic, F16 linear) {
  const F16 r = join(residual8(low(quadratic), low(linear)), residual8(high(quadratic), high(linear)));
  const F16 zero = _mm512_setzero_ps();
  return _mm512_mask_mov_ps(r, _mm512_cmp_ps_mask(r, zero, _CMP_LT_OQ), zero);
}

namespace Avx512 {

using F = F16;
constexpr int kWidth = 16;

// Sixteen pixels at a time, then eight, four, one.
template <class Body>
inline void forPixels(int n, Body body) {
  int i = 0;
  for (; i + 16 <= n; i += 16) body(i, F16());
  for (; i + 8 <= n; i += 8) body(i, F8());
  for (; i + 4 <= n; i += 4) body(i, F4());
  for (; i < n; i++) body(i, 0.0f);
}

inline F zero() { return _mm512_setzero_ps(); }
inline F set1(float value) { return _mm512_set1_ps(value); }
inline void storeAligned(float* p, F value, bool stream) {
  if (stream)
    _mm512_stream_ps(p, value);
  else
    _mm512_store_ps(p, value);
}

inline __mmask16 spanBits(const Span& s) {
  const int a = std::max(s.lo - s.x0, 0), b = std::min(s.hi - s.x0, kWidth);
  if (a >= b) return 0;
  return static_cast<__mmask16>(((1u << (b - a)) - 1u) << a);
}
// The masked lanes are not read or written, wherever row + x0 points.
inline F spanLoad(const float* row, const Span& s) { return _mm512_maskz_loadu_ps(spanBits(s), row + s.x0); }
inline void spanStore(float* row, const Span& s, F value) { _mm512_mask_storeu_ps(row + s.x0, spanBits(s), value); }
inline F spanMask(const Span& s) {
  return _mm512_castsi512_ps(_mm512_maskz_set1_epi32(spanBits(s), -1));
}

inline F laneMask(int x0, int w, int rows) {
  const __m512i k = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i x = _mm512_sub_epi32(_mm512_set1_epi32(x0), k);
  const __mmask16 inside = _mm512_cmpge_epi32_mask(x, _mm512_setzero_si512()) &
                           _mm512_cmplt_epi32_mask(x, _mm512_set1_epi32(w)) &
                           _mm512_cmplt_epi32_mask(k, _mm512_set1_epi32(rows));
  return _mm512_castsi512_ps(_mm512_maskz_set1_epi32(inside, -1));
}

inline void transpose(F (&r)[kWidth]) {
  F t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  // u[4i + m]: in each 128-bit block q, column 4q + m of rows 4i .. 4i + 3.
  for (int i = 0; i < 16; i += 4) {
    u[i] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int m = 0; m < 4; m++) {
    const F even = _mm512_shuffle_f32x4(u[m], u[m + 4], _MM_SHUFFLE(2, 0, 2, 0));
    const F odd = _mm512_shuffle_f32x4(u[m], u[m + 4], _MM_SHUFFLE(3, 1, 3, 1));
    const F even2 = _mm512_shuffle_f32x4(u[m + 8], u[m + 12], _MM_SHUFFLE(2, 0, 2, 0));
    const F odd2 = _mm512_shuffle_f32x4(u[m + 8], u[m + 12], _MM_SHUFFLE(3, 1, 3, 1));
    r[m] = _mm512_shuffle_f32x4(even, even2, _MM_SHUFFLE(2, 0, 2, 0));
    r[m + 8] = _mm512_shuffle_f32x4(even, even2, _MM_SHUFFLE(3, 1, 3, 1));
    r[m + 4] = _mm512_shuffle_f32x4(odd, odd2, _MM_SHUFFLE(2, 0, 2, 0));
    r[m + 12] = _mm512_shuffle_f32x4(odd, odd2, _MM_SHUFFLE(3, 1, 3, 1));
  }
}

using I = __m512i;
inline I truncate(F v) { return _mm512_cvttps_epi32(v); }
inline F toLanes(I v) { return _mm512_cvtepi32_ps(v); }
inline I indexOf(I ix, I iy, int w) { return _mm512_add_epi32(ix, _mm512_mullo_epi32(iy, _mm512_set1_epi32(w))); }
inline __mmask16 bits(F mask) { return _mm512_movepi32_mask(_mm512_castps_si512(mask)); }
inline F gather(const float* base, I index, F mask) {
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), bits(mask), index, base, 4);
}
inline F8 blend8(F8 s0, F8 s1, F8 t) {
  const __m512d one = _mm512_set1_pd(1.0);
  return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(s0), _mm512_sub_pd(one, _mm512_cvtps_pd(t))),
                                       _mm512_cvtps_pd(_mm256_mul_ps(s1, t))));
}
inline F blend(F s0, F s1, F t) {
  return join(blend8(low(s0), low(s1), low(t)), blend8(high(s0), high(s1), high(t)));
}
inline F select(F mask, F a, F b) { return _mm512_mask_mov_ps(b, bits(mask), a); }
inline F greater(F a, F b) { return _mm512_castsi512_ps(_mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ))); }
inline F less(F a, F b) { return _mm512_castsi512_ps(_mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ))); }
inline F iota() { return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

inline F upper(F above, F left) {
  return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(left), _mm512_castps_si512(above), 15));
}
inline F lower(F right, F below) {
  return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(below), _mm512_castps_si512(right), 1));
}


// Here a Mask is the processor's lane mask.
using Mask = __mmask16;
inline Mask notGreater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NGT_UQ); }
inline Mask lessEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
inline Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
inline Mask spanLanes(const Span& s) { return spanBits(s); }

// Compressed in a register and stored whole (faster than a compressing
// store).
inline int compress(int* out, Mask keep, int first) {
  const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(first),
                                         _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(keep, index));
  return __builtin_popcount(static_cast<unsigned>(keep));
}

inline float sumLanes(F v) { return Avx2::sumLanes(_mm256_add_ps(low(v), high(v))); }

inline F magnitude(F v) { return _mm512_abs_ps(v); }
inline F positivePart(F v) { return _mm512_max_ps(v, _mm512_setzero_ps()); }
inline Mask below(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }

struct NormSums {
  __m512d low, high;
};
inline NormSums noSquares() { return {_mm512_setzero_pd(), _mm512_setzero_pd()}; }
inline void addSquares(NormSums& s, F v) {
  const __m512d lo = _mm512_cvtps_pd(NFlowLanes::low(v)), hi = _mm512_cvtps_pd(NFlowLanes::high(v));
  s.low = _mm512_add_pd(s.low, _mm512_mul_pd(lo, lo));
  s.high = _mm512_add_pd(s.high, _mm512_mul_pd(hi, hi));
}
inline __m512d rootBelowLimit(__m512d sum) {
  const __mmask8 inside = _mm512_cmp_pd_mask(sum, _mm512_set1_pd(0x1p120), _CMP_LT_OQ);
  return _mm512_mask_sqrt_pd(_mm512_set1_pd(NAN), inside, sum);
}
inline F norms(const NormSums& s) {
  return join(_mm512_cvtpd_ps(rootBelowLimit(s.low)), _mm512_cvtpd_ps(rootBelowLimit(s.high)));
}

inline I loadInts(const int* p) { return _mm512_loadu_si512(p); }
inline I plusInts(I v, int k) { return _mm512_add_epi32(v, _mm512_set1_epi32(k)); }
inline int compressInts(int* out, Mask keep, I values) {
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(keep, values));
  return __builtin_popcount(static_cast<unsigned>(keep));
}
inline F gather(const float* base, I index, Mask lanes) {
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, index, base, 4);
}

}  // namespace Avx512

}  // namespace NFlowLanes

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif
