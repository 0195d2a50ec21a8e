// Float lanes for the optimised kernels: one family of lane types for every
// instruction-set path and the operations written once on them; the few
// that need a set's intrinsics are in its backend (numeric/LaneBackends.h).
//
// Vec<W>, Ints<W> and Doubles<W> are GCC vector types. Their arithmetic and
// conversions are the scalar IEEE operations lane by lane (-ffp-contract=off
// keeps products and sums apart), so a lane gives the scalar bits as long
// as a kernel keeps the scalar order of its sums. A path runs the lanes of
// its backend's vectors (its kWidth); a float is the width-1 case, which
// every operation on a lane value takes too, so that a step written once
// serves the plain code and the kernels.
//
// A kernel is a fragment compiled once per path (numeric/ForEachPath.inc).
// Everything here and in the backends is always_inline (NLANES_INLINE): it
// is compiled only into the path's code that calls it, never on its own for
// another set (a call that cannot be inlined does not compile). The one
// exception, the backends' root of double lanes that the steps here reach,
// passes its lanes by reference (see Sqrt). One thing is settled where code
// is written, not where it is inlined: a comparison of vectors whose lane
// mask is kept as a value (combined with &, say) is formed as the function
// holding it is compiled, lane by lane here for vectors wider than the
// baseline's. Such masks are formed in the fragments and the backends.
#ifndef NUMERIC_VECTORLANES_H
#define NUMERIC_VECTORLANES_H

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "numeric/CpuFeatures.h"

// Vectors wider than 16 bytes are passed by value only inside inlined code,
// where the calling convention never applies; the warning about that
// convention is off for the rest of an including file.
#pragma GCC diagnostic ignored "-Wpsabi"

#define NLANES_INLINE inline __attribute__((always_inline))

// A region of code compiled for a path's instruction sets: NLANES_BEGIN(SETS),
// SETS being the path's list in numeric/CpuFeatures.h, then NLANES_END. The
// baseline's region targets nothing beyond the build.
#define NLANES_PRAGMA(text) _Pragma(#text)
#define NLANES_TARGET(set) NLANES_PRAGMA(GCC target(set))
#define NLANES_BEGIN(SETS) _Pragma("GCC push_options") SETS(NLANES_TARGET) _Pragma("GCC diagnostic push")
#define NLANES_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")

namespace NLanes {

// ---------------------------------------------------------------------------
// The family.

template <int W>
struct Types {
  typedef float Floats __attribute__((vector_size(4 * W)));
  typedef int Ints __attribute__((vector_size(4 * W)));
  typedef double Doubles __attribute__((vector_size(8 * W)));
};

template <int W> using Vec = typename Types<W>::Floats;
template <int W> using Ints = typename Types<W>::Ints;
template <int W> using Doubles = typename Types<W>::Doubles;

// The lanes of a float lane value: 1 for a float, W for a Vec<W>.
template <class V> constexpr int kWidth = sizeof(V) / sizeof(float);

// ---------------------------------------------------------------------------
// Generic operations.

// W consecutive floats, unaligned; the forms with a lane value load and
// store as many floats as it holds (one for a float).
template <int W>
NLANES_INLINE Vec<W> load(const float* p) {
  Vec<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
NLANES_INLINE V load(const float* p, const V&) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
NLANES_INLINE void store(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
template <int W>
NLANES_INLINE Ints<W> loadInts(const int* p) {
  Ints<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// value in every lane. Its bits are spread as an int: GCC builds a float
// vector of a runtime value lane by lane in some inlined contexts, but never
// this one.
template <int W>
NLANES_INLINE Vec<W> broadcast(float value) {
  int bits;
  std::memcpy(&bits, &value, sizeof bits);
  return reinterpret_cast<Vec<W>>(Ints<W>{} + bits);
}
template <class V>
NLANES_INLINE V broadcast(float value, const V&) {
  if constexpr (std::is_same_v<V, float>)
    return value;
  else
    return broadcast<kWidth<V>>(value);
}

namespace detail {
template <int W, int... J>
NLANES_INLINE Ints<W> iota(std::integer_sequence<int, J...>) {
  return Ints<W>{J...};
}
}  // namespace detail

// 0, 1, ..., W - 1.
template <int W>
NLANES_INLINE Ints<W> iota() {
  return detail::iota<W>(std::make_integer_sequence<int, W>());
}

// v where a mask lane (a comparison's result) has all bits set, +0 where
// it has none.
template <class V, class M>
NLANES_INLINE V keep(const V& v, const M& mask) {
  return reinterpret_cast<V>(reinterpret_cast<M>(v) & mask);
}

// The lanes set in both masks, and those set in either.
template <class M>
NLANES_INLINE M both(const M& a, const M& b) {
  return static_cast<M>(a & b);
}
template <class M>
NLANES_INLINE M either(const M& a, const M& b) {
  return static_cast<M>(a | b);
}

// The two halves of a vector, and a vector joined from two halves.
namespace detail {
template <class V> constexpr std::size_t kCount = sizeof(V) / sizeof(V{}[0]);
template <std::size_t first, class V, std::size_t... j>
NLANES_INLINE auto pick(const V& a, const V& b, std::index_sequence<j...>) {
  return __builtin_shufflevector(a, b, (first + j)...);
}
}  // namespace detail
template <class V>
NLANES_INLINE auto low(const V& v) {
  return detail::pick<0>(v, v, std::make_index_sequence<detail::kCount<V> / 2>());
}
template <class V>
NLANES_INLINE auto high(const V& v) {
  return detail::pick<detail::kCount<V> / 2>(v, v, std::make_index_sequence<detail::kCount<V> / 2>());
}
template <class H>
NLANES_INLINE auto join(const H& lo, const H& hi) {
  return detail::pick<0>(lo, hi, std::make_index_sequence<2 * detail::kCount<H>>());
}

// Floats to doubles and back (rounded to nearest), floats truncated to
// ints (only of values in range) and ints to floats, lane by lane; a float
// widens to a double and a double narrows to a float.
NLANES_INLINE double widen(float v) { return v; }
template <class V>
NLANES_INLINE Doubles<kWidth<V>> widen(const V& v) {
  return __builtin_convertvector(v, Doubles<kWidth<V>>);
}
NLANES_INLINE float narrow(double v) { return static_cast<float>(v); }
template <class D>
NLANES_INLINE Vec<sizeof(D) / sizeof(double)> narrow(const D& v) {
  return __builtin_convertvector(v, Vec<sizeof(D) / sizeof(double)>);
}
template <class V>
NLANES_INLINE Ints<kWidth<V>> truncate(const V& v) {
  return __builtin_convertvector(v, Ints<kWidth<V>>);
}
template <class I>
NLANES_INLINE Vec<sizeof(I) / sizeof(int)> toFloats(const I& v) {
  return __builtin_convertvector(v, Vec<sizeof(I) / sizeof(int)>);
}

// The double lanes of a float lane value: a double for a float.
template <class V>
using Wide = decltype(widen(std::declval<V>()));

// The correctly rounded square root of a double (std::sqrt) or of double
// lanes (Sqrt<Doubles<W>> in each set's backend: there is no generic form),
// for the steps written on any lane value. A backend's root is compiled for
// its set and this template for none, so the root cannot be inlined here
// and is called instead: it takes and gives its lanes by reference, which
// no calling convention changes.
template <class D>
struct Sqrt;
template <>
struct Sqrt<double> {
  static NLANES_INLINE void of(const double& v, double& root) { root = std::sqrt(v); }
};
template <class D>
NLANES_INLINE D sqrt(const D& v) {
  D root;
  Sqrt<D>::of(v, root);
  return root;
}

namespace detail {
// One stage of the transpose: rows i and i + H (bit H of i clear) exchange
// the H-wide blocks that sit at the wrong parity, which swaps bit H of the
// row index with bit H of the column index.
template <int W, int H>
NLANES_INLINE void swapBlocks(Vec<W>* rows) {
  Ints<W> low, high;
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

// Rows 4q .. 4q + 3 transposed as 4 x 4 blocks within each 128-bit part:
// the unpacks of pairs of rows, then of pairs of pairs, which swaps the low
// two bits of the row index with those of the column index.
template <int W>
NLANES_INLINE void transposeQuads(Vec<W>* rows) {
  Ints<W> lo, hi, lo2, hi2;
#pragma GCC unroll 16
  for (int j = 0; j < W; j++) {
    const int q = j & ~3, k = j & 3;
    lo[j] = (k & 1 ? W : 0) + q + k / 2;      // a0 b0 a1 b1
    hi[j] = (k & 1 ? W : 0) + q + 2 + k / 2;  // a2 b2 a3 b3
    lo2[j] = (k & 2 ? W : 0) + q + (k & 1);      // a0 a1 b0 b1
    hi2[j] = (k & 2 ? W : 0) + q + 2 + (k & 1);  // a2 a3 b2 b3
  }
#pragma GCC unroll 4
  for (int i = 0; i < W; i += 4) {
    const Vec<W> t0 = __builtin_shuffle(rows[i], rows[i + 1], lo);
    const Vec<W> t1 = __builtin_shuffle(rows[i], rows[i + 1], hi);
    const Vec<W> t2 = __builtin_shuffle(rows[i + 2], rows[i + 3], lo);
    const Vec<W> t3 = __builtin_shuffle(rows[i + 2], rows[i + 3], hi);
    rows[i] = __builtin_shuffle(t0, t2, lo2);
    rows[i + 1] = __builtin_shuffle(t0, t2, hi2);
    rows[i + 2] = __builtin_shuffle(t1, t3, lo2);
    rows[i + 3] = __builtin_shuffle(t1, t3, hi2);
  }
}
}  // namespace detail

// rows[i][j] becomes rows[j][i]: a W x W block transposed in registers.
// It only moves values.
template <int W>
NLANES_INLINE void transpose(Vec<W> (&rows)[W]) {
  detail::transposeQuads<W>(rows);
  if constexpr (W >= 8) detail::swapBlocks<W, 4>(rows);
  if constexpr (W >= 16) detail::swapBlocks<W, 8>(rows);
}

// Runs body(i, lanes) over i = 0 .. n - 1: W pixels at a time (lanes a
// Vec<W>), then the remainder in halves down to 4 and one by one (lanes a
// float), so that one body written for every width covers the tail too.
template <int W, class Body>
NLANES_INLINE void forPixels(int n, Body body) {
  int i = 0;
  for (; i + W <= n; i += W) body(i, Vec<W>());
  if constexpr (W >= 8)
    for (; i + W / 2 <= n; i += W / 2) body(i, Vec<W / 2>());
  if constexpr (W >= 16)
    for (; i + W / 4 <= n; i += W / 4) body(i, Vec<W / 4>());
  for (; i < n; i++) body(i, 0.0f);
}

// The lanes of row x0 .. x0 + width - 1 (j = 0 .. width - 1 at x0 + j)
// that lie in [lo, hi); the span loaders give +0 in the others and the
// storers leave them alone. lo and hi bound the part of the row that may be
// read.
struct Span {
  int x0, lo, hi;
  bool inside(int j) const { return x0 + j >= lo && x0 + j < hi; }
  bool whole(int width) const { return x0 >= lo && x0 + width <= hi; }
};

}  // namespace NLanes

#endif
