// Explicit anisotropic diffusion: every step computes div(D grad u) with a
// fixed stencil over the pixel's own tensor and its neighbours', all from
// the data before the step, into one increment array that is added once
// complete. A neighbour outside the data contributes nothing, so any size
// is stepped without reading outside the arrays.
#include "diffusion/CDiffusion.h"

#include <cmath>
#include <initializer_list>

#include "diffusion/AnisotropicDriver.h"
#include "diffusion/DriverLoop.h"

using diffusion_detail::anisotropicDriver;
using diffusion_detail::anisotropicDriverMultiChannel;
using diffusion_detail::forEachChannel;
using diffusion_detail::runDriver;

namespace {

// Which of the four axis neighbours of a pixel exist.
struct Sides {
  bool w, e, n, s;
};

// The diagonal terms and the enhanced stencil's terms are formed in double
// and rounded into the float sum one at a time; widening the sum would
// change the results.
inline void addRounded(float& sum, double term) { sum = static_cast<float>(static_cast<double>(sum) + term); }

// Sum S of the nine-point stencil at pixel i of an image X pixels wide. The
// interior form (Checked false) tests no neighbour; the order of the terms
// is the same in both, W, E, N, S, SE, NW, NE, SW.
template <bool Checked>
float plainSum(const float* u, const float* a, const float* b, const float* c, int X, int i, Sides has) {
  const float ui = u[i];
  const int W = i - 1, E = i + 1, N = i - X, S = i + X;
  const int SE = S + 1, NW = N - 1, NE = N + 1, SW = S - 1;
  float sum = 0.0f;
  if (!Checked || has.w) sum += (a[W] + a[i]) * (u[W] - ui);
  if (!Checked || has.e) sum += (a[i] + a[E]) * (u[E] - ui);
  if (!Checked || has.n) sum += (c[N] + c[i]) * (u[N] - ui);
  if (!Checked || has.s) sum += (c[i] + c[S]) * (u[S] - ui);
  // A positive b strengthens the NW-SE links and weakens the NE-SW ones.
  if (!Checked || (has.s && has.e)) addRounded(sum, 0.5 * (b[SE] + b[i]) * (u[SE] - ui));
  if (!Checked || (has.n && has.w)) addRounded(sum, 0.5 * (b[NW] + b[i]) * (u[NW] - ui));
  if (!Checked || (has.n && has.e)) addRounded(sum, -(0.5 * (b[NE] + b[i]) * (u[NE] - ui)));
  if (!Checked || (has.s && has.w)) addRounded(sum, -(0.5 * (b[SW] + b[i]) * (u[SW] - ui)));
  return sum;
}

// The enhanced stencil moves the mixed terms onto the axis weights so that
// the diagonal weights are never negative. Tensor sums in float, absolute
// values, weights and products in double.
template <bool Checked>
float enhancedSum(const float* u, const float* a, const float* b, const float* c, int X, int i, Sides has) {
  const float ui = u[i];
  const double absB = std::fabs(static_cast<double>(b[i]));
  const double bi = b[i];
  auto axis = [&](const float* d, int q) {
    double w = static_cast<double>(d[q] + d[i]) - std::fabs(static_cast<double>(b[q])) - absB;
    return w * static_cast<double>(u[q] - ui);
  };
  auto mainDiagonal = [&](int q) {
    double bq = b[q];
    double w = 0.5 * (std::fabs(bq) + bq + absB + bi);
    return w * static_cast<double>(u[q] - ui);
  };
  auto antiDiagonal = [&](int q) {
    double bq = b[q];
    double w = 0.5 * (std::fabs(bq) - bq + absB - bi);
    return w * static_cast<double>(u[q] - ui);
  };
  const int W = i - 1, E = i + 1, N = i - X, S = i + X;
  float sum = 0.0f;
  if (!Checked || has.w) addRounded(sum, axis(a, W));
  if (!Checked || has.e) addRounded(sum, axis(a, E));
  if (!Checked || has.n) addRounded(sum, axis(c, N));
  if (!Checked || has.s) addRounded(sum, axis(c, S));
  if (!Checked || (has.s && has.e)) addRounded(sum, mainDiagonal(S + 1));
  if (!Checked || (has.n && has.w)) addRounded(sum, mainDiagonal(N - 1));
  if (!Checked || (has.n && has.e)) addRounded(sum, antiDiagonal(N + 1));
  if (!Checked || (has.s && has.w)) addRounded(sum, antiDiagonal(S - 1));
  return sum;
}

// One explicit 2-D step: increment 0.5 * tau * S, formed in double and
// rounded, added to every pixel once all increments are known.
template <bool Enhanced>
void explicitStep2D(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b, const CMatrix<float>& c,
                    float tau) {
  const int X = u.xSize(), Y = u.ySize();
  const float* pu = u.data();
  const float* pa = a.data();
  const float* pb = b.data();
  const float* pc = c.data();
  const double halfTau = 0.5 * static_cast<double>(tau);
  // Increment of every pixel, from the data before the step.
  CMatrix<float> delta(X, Y);
  auto increment = [&](float sum) { return static_cast<float>(halfTau * static_cast<double>(sum)); };
  auto border = [&](int x, int y) {
    int i = x + X * y;
    Sides has{x > 0, x + 1 < X, y > 0, y + 1 < Y};
    float sum = Enhanced ? enhancedSum<true>(pu, pa, pb, pc, X, i, has) : plainSum<true>(pu, pa, pb, pc, X, i, has);
    delta[i] = increment(sum);
  };
  // First and last rows, then the first and last column of the others, with
  // tests; the interior without.
  for (int x = 0; x < X; x++) {
    if (Y > 0) border(x, 0);
    if (Y > 1) border(x, Y - 1);
  }
  for (int y = 1; y + 1 < Y; y++) {
    border(0, y);
    if (X > 1) border(X - 1, y);
  }
  const Sides all{true, true, true, true};
  for (int y = 1; y + 1 < Y; y++)
    for (int x = 1; x + 1 < X; x++) {
      int i = x + X * y;
      float sum = Enhanced ? enhancedSum<false>(pu, pa, pb, pc, X, i, all) : plainSum<false>(pu, pa, pb, pc, X, i, all);
      delta[i] = increment(sum);
    }
  const int n = u.size();
  for (int i = 0; i < n; i++) u[i] = u[i] + delta[i];
}

// The 2-D step of the drivers: mEnhancedScheme picks the stencil.
struct ExplicitAnisotropicStep {
  const CDiffusion& d;
  void operator()(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b, const CMatrix<float>& c) const {
    if (d.mEnhancedScheme) d.anisotropicEnhancedDiffuse(u, a, b, c);
    else d.anisotropicDiffuse(u, a, b, c);
  }
};

}  // namespace

void CDiffusion::anisotropicDiffuse(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                                    const CMatrix<float>& c) const {
  checkShape(a, u);
  checkShape(b, u);
  checkShape(c, u);
  explicitStep2D<false>(u, a, b, c, mTimeStep2D);
}

void CDiffusion::anisotropicEnhancedDiffuse(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                                            const CMatrix<float>& c) const {
  checkShape(a, u);
  checkShape(b, u);
  checkShape(c, u);
  explicitStep2D<true>(u, a, b, c, mTimeStep2D);
}

// The tensor already carries the time step (0.5 * tau on the diagonal, 0.25 *
// tau off it), so the increment is the stencil sum itself. All in float, in
// the order x+1, x-1, y+1, y-1, z+1, z-1, then the pairs x-y, x-z, y-z, each
// at (+,+), (-,-), (+,-), (-,+).
void CDiffusion::anisotropicDiffuse(CTensor<float>& u, const CTensor<float>& xx, const CTensor<float>& yy,
                                    const CTensor<float>& zz, const CTensor<float>& xy, const CTensor<float>& xz,
                                    const CTensor<float>& yz) const {
  for (const CTensor<float>* d : {&xx, &yy, &zz, &xy, &xz, &yz}) checkShape(*d, u);
  const int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  const int plane = X * Y;
  // Increment of every voxel, from the data before the step.
  CTensor<float> delta(X, Y, Z);
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        const int i = x + X * (y + Y * z);
        const float ui = u[i];
        const bool xp = x + 1 < X, xm = x > 0, yp = y + 1 < Y, ym = y > 0, zp = z + 1 < Z, zm = z > 0;
        float sum = 0.0f;
        auto link = [&](const CTensor<float>& d, int q) { return (d[q] + d[i]) * (u[q] - ui); };
        if (xp) sum += link(xx, i + 1);
        if (xm) sum += link(xx, i - 1);
        if (yp) sum += link(yy, i + X);
        if (ym) sum += link(yy, i - X);
        if (zp) sum += link(zz, i + plane);
        if (zm) sum += link(zz, i - plane);
        // Steps of the same sign along the two axes add, opposite signs
        // subtract.
        auto pair = [&](const CTensor<float>& d, int s1, bool p1, bool m1, int s2, bool p2, bool m2) {
          if (p1 && p2) sum += link(d, i + s1 + s2);
          if (m1 && m2) sum += link(d, i - s1 - s2);
          if (p1 && m2) sum -= link(d, i + s1 - s2);
          if (m1 && p2) sum -= link(d, i - s1 + s2);
        };
        pair(xy, 1, xp, xm, X, yp, ym);
        pair(xz, 1, xp, xm, plane, zp, zm);
        pair(yz, X, yp, ym, plane, zp, zm);
        delta[i] = sum;
      }
  const int n = u.size();
  for (int i = 0; i < n; i++) u[i] = u[i] + delta[i];
}

void CDiffusion::anisotropicEnhancedDiffuse(CTensor<float>& u, const CTensor<float>& xx, const CTensor<float>& yy,
                                            const CTensor<float>& zz, const CTensor<float>& xy,
                                            const CTensor<float>& xz, const CTensor<float>& yz) const {
  anisotropicDiffuse(u, xx, yy, zz, xy, xz, yz);
}

void CDiffusion::anisotropicDiffusion(CMatrix<float>& u, float T) {
  anisotropicDriver(*this, u, T, ExplicitAnisotropicStep{*this});
}

void CDiffusion::anisotropicDiffusion(CTensor<float>& u, float T) {
  runDriver(mTimeStep3D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
    // Scaled diffusion tensor of the current data.
    CTensor<float> xx(X, Y, Z), yy(X, Y, Z), zz(X, Y, Z), xy(X, Y, Z), xz(X, Y, Z), yz(X, Y, Z);
    for (int step = 0; step < steps; step++) {
      anisotropicDiffTensor(u, xx, yy, zz, xy, xz, yz);
      anisotropicDiffuse(u, xx, yy, zz, xy, xz, yz);
    }
  });
}

void CDiffusion::anisotropicDiffusionMultiChannel(CTensor<float>& u, float T, float rho) {
  anisotropicDriverMultiChannel(*this, u, T, rho, ExplicitAnisotropicStep{*this});
}

void CDiffusion::anisotropicDiffusionMultiChannel(CTensor4D<float>& u, float T) {
  runDriver(mTimeStep3D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
    // Scaled diffusion tensor of all channels, and one channel being stepped.
    CTensor<float> xx(X, Y, Z), yy(X, Y, Z), zz(X, Y, Z), xy(X, Y, Z), xz(X, Y, Z), yz(X, Y, Z);
    CTensor<float> channel(X, Y, Z);
    for (int step = 0; step < steps; step++) {
      anisotropicDiffTensorMultiChannel(u, xx, yy, zz, xy, xz, yz);
      forEachChannel(u, channel, [&](CTensor<float>& v) { anisotropicDiffuse(v, xx, yy, zz, xy, xz, yz); });
    }
  });
}
