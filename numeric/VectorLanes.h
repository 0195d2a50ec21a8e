// Float lanes for the optimised numeric kernels: vectors of 4, 8 or 16
// floats as GCC vector types, so that one kernel template serves every
// instruction-set path. Instantiated with 4 lanes in plain code it is the
// SSE2 baseline; with 8 or 16 lanes, inlined into a function compiled with
// __attribute__((target(...))) (see CpuFeatures.h), it becomes the AVX2 or
// AVX-512 path. Lane addition and multiplication are the IEEE single
// operations of the scalar code, and -ffp-contract=off keeps a product and
// a sum from being fused, so a lane gives the bits of the scalar step as
// long as the kernel keeps the scalar order of its sums.
//
// Everything here is always_inline: the helpers must be compiled inside the
// path's function, with its instruction set, never on their own. The same
// holds for a kernel's own helpers and for a lambda that holds lane code
// (give it __attribute__((always_inline))): one left out of line is compiled
// for the baseline and runs its wide vectors in pieces.
#ifndef NUMERIC_VECTORLANES_H
#define NUMERIC_VECTORLANES_H

#include <cstring>

#include "numeric/CpuFeatures.h"

// Vectors wider than 16 bytes are passed by value only inside inlined code,
// where the calling convention never applies; the warning about that
// convention is off for the rest of an including file, which only the
// kernel sources are.
#pragma GCC diagnostic ignored "-Wpsabi"

#define NLANES_INLINE inline __attribute__((always_inline))
// The target attribute of each wide path (the sets NCpu::supports tests);
// the baseline needs none.
#define NLANES_AVX2 __attribute__((target("avx2")))
#define NLANES_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))

namespace NLanes {

template <int W> struct Lanes;
template <> struct Lanes<4> {
  typedef float V __attribute__((vector_size(16)));
  typedef int I __attribute__((vector_size(16)));
};
template <> struct Lanes<8> {
  typedef float V __attribute__((vector_size(32)));
  typedef int I __attribute__((vector_size(32)));
};
template <> struct Lanes<16> {
  typedef float V __attribute__((vector_size(64)));
  typedef int I __attribute__((vector_size(64)));
};

template <int W> using Vec = typename Lanes<W>::V;

// W doubles, for steps that a kernel forms in double.
template <int W> struct DoubleLanes {
  typedef double V __attribute__((vector_size(8 * W)));
};
template <int W> using DVec = typename DoubleLanes<W>::V;

// Unaligned loads and stores of W consecutive floats.
template <int W>
NLANES_INLINE Vec<W> load(const float* p) {
  Vec<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int W>
NLANES_INLINE void store(float* p, const Vec<W>& v) {
  std::memcpy(p, &v, sizeof v);
}

// One stage of the transpose: rows i and i + H (bit H of i clear) exchange
// the H-wide blocks that sit at the wrong parity, which swaps bit H of the
// row index with bit H of the column index.
template <int W, int H>
NLANES_INLINE void swapBlocks(Vec<W>* rows) {
  typename Lanes<W>::I low, high;
#pragma GCC unroll 16
  for (int j = 0; j < W; j++) {
    low[j] = (j & H) ? W + j - H : j;
    high[j] = (j & H) ? W + j : j + H;
  }
#pragma GCC unroll 16
  for (int i = 0; i < W; i++) {
    if (i & H) continue;
    const Vec<W> a = rows[i], b = rows[i + H];
    rows[i] = __builtin_shuffle(a, b, low);
    rows[i + H] = __builtin_shuffle(a, b, high);
  }
}

// rows[i][j] becomes rows[j][i]: a W x W block transposed in registers.
// It only moves values.
template <int W>
NLANES_INLINE void transpose(Vec<W>* rows) {
  if constexpr (W >= 16) swapBlocks<W, 8>(rows);
  if constexpr (W >= 8) swapBlocks<W, 4>(rows);
  swapBlocks<W, 2>(rows);
  swapBlocks<W, 1>(rows);
}

}  // namespace NLanes

#endif
