// Tridiagonal line solves shared by the semi-implicit steps: the isotropic
// additive operator splitting and the anisotropic four-direction splitting
// build their bands and eliminate them the same way.
#ifndef DIFFUSION_TRIDIAGONALSOLVE_H
#define DIFFUSION_TRIDIAGONALSOLVE_H

#include "numeric/CVector.h"

namespace diffusion_detail {

// Bands and elimination values of one pass over up to N pixels: the lines
// of the pass concatenated into one system whose couplings across line ends
// are 0, or a single line solved on its own.
struct Bands {
  explicit Bands(int n) : d(n), c(n), l(n), p(n), y(n) {}
  CVector<float> d;  // diagonal
  CVector<float> c;  // upper band: c[i] couples element i with i + 1
  CVector<float> l;  // lower band: l[i] couples element i + 1 with i
  CVector<float> p;  // reciprocal pivots
  CVector<float> y;  // forward-eliminated right-hand side
};

// The bands d, c and l of a pass (see solvePass).
template <class LineStart, class Weight>
void buildBands(Bands& bands, int lines, int length, int stride, LineStart lineStart, Weight weight) {
  float* d = bands.d.data();
  float* c = bands.c.data();
  float* l = bands.l.data();
  int i = 0;
  for (int j = 0; j < lines; j++) {
    int pos = lineStart(j);
    float wl = 0.0f;
    for (int k = 0; k < length; k++, pos += stride, i++) {
      bool last = k + 1 == length;
      float wr = last ? 0.0f : weight(pos);
      if (k == 0) d[i] = wr + 1.0f;
      else if (last) d[i] = wl + 1.0f;
      else d[i] = (wr + 1.0f) + wl;
      c[i] = last ? 0.0f : -wr;
      if (i > 0) l[i - 1] = k == 0 ? 0.0f : -wl;
      wl = wr;
    }
  }
}

// One pass of (I - A) x = b over `lines` lines of `length` elements; line j
// starts at pixel lineStart(j) and steps by `stride`. weight(pos) is the
// weight of the link between pixel pos and pos + stride. The solution is
// stored into result, or added into it when `add` is set; result may be the
// right-hand side itself, which is only read before the back substitution.
// Everything stays in float: the solver's rounding is part of the results.
template <class LineStart, class Weight>
void solvePass(Bands& bands, const float* rhs, float* result, bool add, int lines, int length, int stride,
               LineStart lineStart, Weight weight) {
  if (lines <= 0 || length <= 0) return;
  buildBands(bands, lines, length, stride, lineStart, weight);
  const float* d = bands.d.data();
  const float* c = bands.c.data();
  const float* l = bands.l.data();
  float* p = bands.p.data();
  float* y = bands.y.data();

  int i = 0;
  for (int j = 0; j < lines; j++) {
    int pos = lineStart(j);
    for (int k = 0; k < length; k++, pos += stride, i++) {
      if (i == 0) {
        p[0] = 1.0f / d[0];
        y[0] = rhs[pos];
      } else {
        float q = l[i - 1] * p[i - 1];
        p[i] = 1.0f / (d[i] - c[i - 1] * q);
        y[i] = rhs[pos] - q * y[i - 1];
      }
    }
  }

  int n = lines * length;
  i = n - 1;
  float x = 0.0f;
  for (int j = lines - 1; j >= 0; j--) {
    int pos = lineStart(j) + (length - 1) * stride;
    for (int k = length - 1; k >= 0; k--, pos -= stride, i--) {
      x = i == n - 1 ? y[i] * p[i] : (y[i] - c[i] * x) * p[i];
      if (add) result[pos] += x;
      else result[pos] = x;
    }
  }
}

// A pass whose matrix serves many right-hand sides, eliminated once: the
// multipliers q[i] = l[i] p[i] and the reciprocal pivots p with the
// expressions of solvePass, which forms the same q and p again for every
// right-hand side. `bands` keeps c and p for the substitutions; its l
// becomes q.
template <class LineStart, class Weight>
void factorPass(Bands& bands, int lines, int length, int stride, LineStart lineStart, Weight weight) {
  if (lines <= 0 || length <= 0) return;
  buildBands(bands, lines, length, stride, lineStart, weight);
  const float* d = bands.d.data();
  const float* c = bands.c.data();
  float* q = bands.l.data();
  float* p = bands.p.data();
  const int n = lines * length;
  p[0] = 1.0f / d[0];
  for (int i = 1; i < n; i++) {
    q[i - 1] = q[i - 1] * p[i - 1];
    p[i] = 1.0f / (d[i] - c[i - 1] * q[i - 1]);
  }
}

// The substitutions of solvePass with a pass of factorPass, for K
// right-hand sides at once: rhs[k] gives result[k], with y[k] (the pass's
// length of floats) as its forward-eliminated values. Every right-hand side
// goes through the operations of solvePass in its order; only the K
// independent chains are interleaved, so that they overlap in the
// processor.
template <int K, class LineStart>
void substitutePass(const Bands& bands, const float* const* rhs, float* const* result, float* const* y, bool add,
                    int lines, int length, int stride, LineStart lineStart) {
  if (lines <= 0 || length <= 0) return;
  const float* c = bands.c.data();
  const float* q = bands.l.data();
  const float* p = bands.p.data();

  int i = 0;
  for (int j = 0; j < lines; j++) {
    int pos = lineStart(j);
    for (int k = 0; k < length; k++, pos += stride, i++) {
      if (i == 0) {
        for (int r = 0; r < K; r++) y[r][0] = rhs[r][pos];
      } else {
        const float qi = q[i - 1];
        for (int r = 0; r < K; r++) y[r][i] = rhs[r][pos] - qi * y[r][i - 1];
      }
    }
  }

  const int n = lines * length;
  i = n - 1;
  float x[K] = {};
  for (int j = lines - 1; j >= 0; j--) {
    int pos = lineStart(j) + (length - 1) * stride;
    for (int k = length - 1; k >= 0; k--, pos -= stride, i--) {
      for (int r = 0; r < K; r++) {
        x[r] = i == n - 1 ? y[r][i] * p[i] : (y[r][i] - c[i] * x[r]) * p[i];
        if (add) result[r][pos] += x[r];
        else result[r][pos] = x[r];
      }
    }
  }
}

}  // namespace diffusion_detail

#endif
