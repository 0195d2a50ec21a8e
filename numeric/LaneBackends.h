// The backends of the lanes of numeric/VectorLanes.h, one per path of the
// list in numeric/CpuFeatures.h: per instruction set its width, its vector
// and lane-mask types and the operations that need its intrinsics. Every
// backend offers the same operations, the wider sets from their own
// instructions, the narrower ones made of plain steps where they have
// none, so that a kernel is written once for every path:
// - kWidth, the lanes; F, I, their float and int vectors; Mask, a flag per
//   lane (a vector of all bits set or none, or the processor's lane mask);
// - masks: toMask of a vector of such flags (a comparison written in a
//   kernel), spanLanes of a span of a row, cellLanes of a skewed cell, and
//   the lane tests above, below, notGreater and lessEqual, each as the
//   scalar comparison decides; masks combine with NLanes::both and
//   NLanes::either and apply with NLanes::keep;
// - select of two vectors by a mask, extract of lanes from two vectors,
//   gather of floats by indices, compress of the kept lanes' indices or
//   values;
// - spanLoad and spanStore of a span of a row, streamStore past the caches;
// - the square root of double lanes (Sqrt).
// Each is compiled for its set and may only be called from code compiled
// for it or a wider one: a fragment compiled once per path through
// numeric/ForEachPath.inc, whose `Lanes` names the path's backend here. As
// in VectorLanes.h every function is always_inline, so that its code is
// compiled inside the path that calls it: a path's tails run the narrower
// sets' operations too, which out of line would take and return their
// vectors by another calling convention.
#ifndef NUMERIC_LANEBACKENDS_H
#define NUMERIC_LANEBACKENDS_H

#include <immintrin.h>

#include <algorithm>

#include "numeric/VectorLanes.h"

namespace NLanes {

// ---------------------------------------------------------------------------
// Every set.

// Fetches the cache line at p into every cache level ahead of its use.
NLANES_INLINE void prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }

// Orders the stores past the caches before every later store (after a run
// of streamStore, before the data are read).
NLANES_INLINE void storeFence() { _mm_sfence(); }

// ---------------------------------------------------------------------------
// SSE2: the baseline, four lanes.

NLANES_BEGIN(NCPU_SETS_SSE2)

// The square root of double lanes, correctly rounded: the lanes of a path
// and of the narrower ones its kernels' tails run. Not always_inline, and
// by reference: see Sqrt in VectorLanes.h.
template <>
struct Sqrt<Doubles<4>> {
  static void of(const Doubles<4>& v, Doubles<4>& root) {
    root = join(Doubles<2>(_mm_sqrt_pd(low(v))), Doubles<2>(_mm_sqrt_pd(high(v))));
  }
};

namespace Sse2 {

constexpr int kWidth = 4;
using F = Vec<4>;
using I = Ints<4>;
// One flag per lane, all bits set or none.
using Mask = Ints<4>;

// Stores to an aligned vector past the caches (for data written in bulk
// that will be evicted before it is read again, which then is not first
// read in).
NLANES_INLINE void streamStore(float* p, F value) { _mm_stream_ps(p, value); }

// The lanes inside the span.
NLANES_INLINE Mask spanLanes(const Span& s) {
  const I x = iota<kWidth>() + s.x0;
  return (x > s.lo - 1) & (s.hi > x);
}
NLANES_INLINE F spanLoad(const float* row, const Span& s) {
  if (s.whole(kWidth)) return load<kWidth>(row + s.x0);
  alignas(16) float t[kWidth];
  for (int j = 0; j < kWidth; j++) t[j] = s.inside(j) ? row[s.x0 + j] : 0.0f;
  return _mm_load_ps(t);
}
NLANES_INLINE void spanStore(float* row, const Span& s, F value) {
  if (s.whole(kWidth)) return store(row + s.x0, value);
  alignas(16) float t[kWidth];
  _mm_store_ps(t, value);
  for (int j = 0; j < kWidth; j++)
    if (s.inside(j)) row[s.x0 + j] = t[j];
}

// The lanes k with 0 <= x0 - k < w and k < rows: those of a cell of the
// skewed sweeps (flow/VariationalLevel.inc) in column x0, whose lane k holds
// column x0 - k of row k of its group, that hold a pixel.
NLANES_INLINE Mask cellLanes(int x0, int w, int rows) {
  const __m128i k = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i x = _mm_sub_epi32(_mm_set1_epi32(x0), k);
  const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(x, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(_mm_set1_epi32(w), x));
  return (Mask)_mm_and_si128(inside, _mm_cmpgt_epi32(_mm_set1_epi32(rows), k));
}

// The lanes whose flag is set: all bits of the lane, as a comparison of
// vectors written in a kernel gives it.
NLANES_INLINE Mask toMask(I flags) { return flags; }

// The lane tests, as the scalar comparisons decide: above where a > b
// holds, below where a < b holds, lessEqual where a <= b holds (never for
// NaN), notGreater where a > b is false (NaN included).
NLANES_INLINE Mask above(F a, F b) { return (Mask)_mm_cmpgt_ps(a, b); }
NLANES_INLINE Mask below(F a, F b) { return (Mask)_mm_cmplt_ps(a, b); }
NLANES_INLINE Mask lessEqual(F a, F b) { return (Mask)_mm_cmple_ps(a, b); }
NLANES_INLINE Mask notGreater(F a, F b) { return (Mask)_mm_cmpngt_ps(a, b); }

// Lanes n .. kWidth - 1 of a, then lanes 0 .. n - 1 of b. Moving a lane
// up or down by one takes two shuffles that SSE2 has.
template <int n>
NLANES_INLINE F extract(F a, F b) {
  if constexpr (n == kWidth - 1) {
    const F t = __builtin_shuffle(a, b, I{3, 3, 4, 4});
    return __builtin_shuffle(t, b, I{0, 2, 5, 6});
  } else if constexpr (n == 1) {
    const F t = __builtin_shuffle(a, b, I{3, 3, 4, 4});
    return __builtin_shuffle(a, t, I{1, 2, 4, 6});
  } else {
    return __builtin_shuffle(a, b, iota<kWidth>() + n);
  }
}

// Lanes of a where mask is set, of b elsewhere.
NLANES_INLINE F select(Mask mask, F a, F b) {
  return _mm_or_ps(_mm_and_ps((__m128)mask, a), _mm_andnot_ps((__m128)mask, b));
}

// base[index] in the lanes whose mask is set, +0 in the others, whose
// indices are not used: one load per lane, SSE2 having no gather, and the
// four loads unconditional when every lane is set.
NLANES_INLINE F gather(const float* base, I index, Mask mask) {
  alignas(16) int at[kWidth];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), (__m128i)index);
  const int bits = _mm_movemask_ps((__m128)mask);
  if (bits == 0xf) return _mm_setr_ps(base[at[0]], base[at[1]], base[at[2]], base[at[3]]);
  alignas(16) float v[kWidth];
  for (int j = 0; j < kWidth; j++) v[j] = (bits >> j) & 1 ? base[at[j]] : 0.0f;
  return _mm_load_ps(v);
}

// The lanes of `values` set in `keep` written to out[0], out[1], ... in lane
// order; returns how many. May write kWidth ints. Each value is written
// unconditionally and kept by advancing the count: no branch per lane.
NLANES_INLINE int compress(int* out, Mask keep, I values) {
  const int bits = _mm_movemask_ps((__m128)keep);
  int n = 0;
  for (int j = 0; j < kWidth; j++) {
    out[n] = values[j];
    n += (bits >> j) & 1;
  }
  return n;
}
// first + j for each lane j set in `keep`.
NLANES_INLINE int compress(int* out, Mask keep, int first) { return compress(out, keep, iota<kWidth>() + first); }

}  // namespace Sse2

NLANES_END

// ---------------------------------------------------------------------------
// AVX2: eight lanes.

NLANES_BEGIN(NCPU_SETS_AVX2)

template <>
struct Sqrt<Doubles<8>> {
  static void of(const Doubles<8>& v, Doubles<8>& root) {
    root = join(Doubles<4>(_mm256_sqrt_pd(low(v))), Doubles<4>(_mm256_sqrt_pd(high(v))));
  }
};

namespace Avx2 {

constexpr int kWidth = 8;
using F = Vec<8>;
using I = Ints<8>;
using Mask = Ints<8>;

NLANES_INLINE void streamStore(float* p, F value) { _mm256_stream_ps(p, value); }

NLANES_INLINE Mask spanLanes(const Span& s) {
  const I x = iota<kWidth>() + s.x0;
  return (x > s.lo - 1) & (s.hi > x);
}
// The lanes outside the span are not read or written, wherever row + x0
// points.
NLANES_INLINE F spanLoad(const float* row, const Span& s) {
  if (s.whole(kWidth)) return load<kWidth>(row + s.x0);
  return _mm256_maskload_ps(row + s.x0, (__m256i)spanLanes(s));
}
NLANES_INLINE void spanStore(float* row, const Span& s, F value) {
  if (s.whole(kWidth)) return store(row + s.x0, value);
  _mm256_maskstore_ps(row + s.x0, (__m256i)spanLanes(s), value);
}

NLANES_INLINE Mask cellLanes(int x0, int w, int rows) {
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i x = _mm256_sub_epi32(_mm256_set1_epi32(x0), k);
  const __m256i inside =
      _mm256_and_si256(_mm256_cmpgt_epi32(x, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(w), x));
  return (Mask)_mm256_and_si256(inside, _mm256_cmpgt_epi32(_mm256_set1_epi32(rows), k));
}

NLANES_INLINE Mask toMask(I flags) { return flags; }

NLANES_INLINE Mask above(F a, F b) { return (Mask)_mm256_cmp_ps(a, b, _CMP_GT_OQ); }
NLANES_INLINE Mask below(F a, F b) { return (Mask)_mm256_cmp_ps(a, b, _CMP_LT_OQ); }
NLANES_INLINE Mask lessEqual(F a, F b) { return (Mask)_mm256_cmp_ps(a, b, _CMP_LE_OQ); }
NLANES_INLINE Mask notGreater(F a, F b) { return (Mask)_mm256_cmp_ps(a, b, _CMP_NGT_UQ); }

template <int n>
NLANES_INLINE F extract(F a, F b) {
  return __builtin_shuffle(a, b, iota<kWidth>() + n);
}

NLANES_INLINE F select(Mask mask, F a, F b) { return _mm256_blendv_ps(b, a, (__m256)mask); }

NLANES_INLINE F gather(const float* base, I index, Mask mask) {
  return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, (__m256i)index, (__m256)mask, 4);
}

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

NLANES_INLINE int compress(int* out, Mask keep, I values) {
  const int bits = _mm256_movemask_ps((__m256)keep);
  const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress.order[bits])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32((__m256i)values, order));
  return __builtin_popcount(static_cast<unsigned>(bits));
}
NLANES_INLINE int compress(int* out, Mask keep, int first) { return compress(out, keep, iota<kWidth>() + first); }

}  // namespace Avx2

NLANES_END

// ---------------------------------------------------------------------------
// AVX-512: sixteen lanes.

NLANES_BEGIN(NCPU_SETS_AVX512)

// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// value, which -Wuninitialized would report wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <>
struct Sqrt<Doubles<16>> {
  static void of(const Doubles<16>& v, Doubles<16>& root) {
    root = join(Doubles<8>(_mm512_sqrt_pd(low(v))), Doubles<8>(_mm512_sqrt_pd(high(v))));
  }
};

namespace Avx512 {

constexpr int kWidth = 16;
using F = Vec<16>;
using I = Ints<16>;
// Here a Mask is the processor's lane mask.
using Mask = __mmask16;

NLANES_INLINE void streamStore(float* p, F value) { _mm512_stream_ps(p, value); }

NLANES_INLINE Mask spanLanes(const Span& s) {
  const int a = std::max(s.lo - s.x0, 0), b = std::min(s.hi - s.x0, kWidth);
  if (a >= b) return 0;
  return static_cast<Mask>(((1u << (b - a)) - 1u) << a);
}
// The lanes outside the span are not read or written, wherever row + x0
// points.
NLANES_INLINE F spanLoad(const float* row, const Span& s) { return _mm512_maskz_loadu_ps(spanLanes(s), row + s.x0); }
NLANES_INLINE void spanStore(float* row, const Span& s, F value) {
  _mm512_mask_storeu_ps(row + s.x0, spanLanes(s), value);
}

NLANES_INLINE Mask cellLanes(int x0, int w, int rows) {
  const __m512i k = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i x = _mm512_sub_epi32(_mm512_set1_epi32(x0), k);
  return _mm512_cmpge_epi32_mask(x, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(x, _mm512_set1_epi32(w)) &
         _mm512_cmplt_epi32_mask(k, _mm512_set1_epi32(rows));
}

NLANES_INLINE Mask toMask(I flags) { return _mm512_movepi32_mask((__m512i)flags); }

NLANES_INLINE Mask above(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
NLANES_INLINE Mask below(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
NLANES_INLINE Mask lessEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
NLANES_INLINE Mask notGreater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NGT_UQ); }

template <int n>
NLANES_INLINE F extract(F a, F b) {
  return __builtin_shuffle(a, b, iota<kWidth>() + n);
}

NLANES_INLINE F select(Mask mask, F a, F b) { return _mm512_mask_mov_ps(b, mask, a); }

NLANES_INLINE F gather(const float* base, I index, Mask mask) {
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), mask, (__m512i)index, base, 4);
}

// Compressed in a register and stored whole (faster than a compressing
// store).
NLANES_INLINE int compress(int* out, Mask keep, I values) {
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(keep, (__m512i)values));
  return __builtin_popcount(static_cast<unsigned>(keep));
}
NLANES_INLINE int compress(int* out, Mask keep, int first) { return compress(out, keep, iota<kWidth>() + first); }

}  // namespace Avx512

// v where the lane mask is set, +0 elsewhere.
NLANES_INLINE Vec<16> keep(const Vec<16>& v, __mmask16 mask) { return _mm512_maskz_mov_ps(mask, v); }

NLANES_END

// ---------------------------------------------------------------------------

// The floats in one vector of each path's backend.
inline int width(NCpu::Path path) {
#define NLANES_WIDTH(P, space, Backend, ...) Backend::kWidth,
  static constexpr int widths[] = {NCPU_PATHS(NLANES_WIDTH)};
#undef NLANES_WIDTH
  return widths[static_cast<int>(path)];
}

}  // namespace NLanes

#endif
