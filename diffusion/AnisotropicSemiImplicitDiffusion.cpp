// Semi-implicit anisotropic diffusion: the 2-D tensor is split into four
// one-dimensional diffusions, along rows, columns, main diagonals and
// anti-diagonals, each solved implicitly line by line from the data before
// the step, and the four solutions are averaged.
#include "diffusion/CDiffusion.h"

#include <algorithm>
#include <cmath>

#include "diffusion/AnisotropicDriver.h"
#include "diffusion/TridiagonalSolve.h"

using diffusion_detail::anisotropicDriver;
using diffusion_detail::anisotropicDriverMultiChannel;
using diffusion_detail::Bands;
using diffusion_detail::solvePass;

namespace {

// The step of the drivers.
struct SemiImplicitAnisotropicStep {
  const CDiffusion& d;
  void operator()(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b, const CMatrix<float>& c) const {
    d.anisotropicDiffuseSemiImplicit(u, a, b, c);
  }
};

}  // namespace

// The split value Q = 0.5 (|b| + min(a, c)) takes the mixed term off the axis
// coefficients and onto the diagonals. Where |b| is large against a or c the
// coefficients turn negative and the systems are no longer diagonally
// dominant; the elimination has no pivoting and is run as it is.
void CDiffusion::anisotropicDiffuseSemiImplicit(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                                                const CMatrix<float>& c) const {
  checkShape(a, u);
  checkShape(b, u);
  checkShape(c, u);
  const int X = u.xSize(), Y = u.ySize(), n = u.size();
  if (n == 0) return;
  const float tau = mTimeStep2D;
  // Split value of every pixel, summed and halved in double, stored in float.
  CMatrix<float> Q(X, Y);
  for (int i = 0; i < n; i++) {
    float m = a[i] < c[i] ? a[i] : c[i];
    Q[i] = static_cast<float>(0.5 * (std::fabs(static_cast<double>(b[i])) + static_cast<double>(m)));
  }
  // Coefficient of the current direction at every pixel.
  CMatrix<float> r(X, Y);
  // Sum of the four directions' solutions.
  CMatrix<float> sum(X, Y, 0.0f);
  Bands bands(n);
  const float* rhs = u.data();
  float* acc = sum.data();
  const float* pr = r.data();

  // Rows, as one chain in storage order.
  for (int i = 0; i < n; i++) r[i] = a[i] - Q[i];
  solvePass(bands, rhs, acc, true, Y, X, 1, [=](int j) { return j * X; },
            [=](int pos) { return (pr[pos] + pr[pos + 1]) * tau; });

  // Columns, as one chain in column order.
  for (int i = 0; i < n; i++) r[i] = c[i] - Q[i];
  solvePass(bands, rhs, acc, true, X, Y, X, [](int j) { return j; },
            [=](int pos) { return (pr[pos] + pr[pos + X]) * tau; });

  // The diagonal links are longer, and take half the time step.
  const float tauDiagonal = 0.5f * tau;
  auto diagonal = [&](int x0, int y0, int length, int stride) {
    int start = x0 + X * y0;
    solvePass(bands, rhs, acc, true, 1, length, stride, [=](int) { return start; },
              [=](int pos) { return (pr[pos] + pr[pos + stride]) * tauDiagonal; });
  };

  // Main diagonals (x0 + i, y0 + i): from the lower left corner up to the
  // first row, then along the first row.
  for (int i = 0; i < n; i++) r[i] = Q[i] + b[i];
  for (int y0 = Y - 1; y0 >= 1; y0--) diagonal(0, y0, std::min(X, Y - y0), X + 1);
  for (int x0 = 0; x0 < X; x0++) diagonal(x0, 0, std::min(X - x0, Y), X + 1);

  // Anti-diagonals (x0 + i, y0 - i): from the upper left corner down to the
  // last row, then along the last row.
  for (int i = 0; i < n; i++) r[i] = Q[i] - b[i];
  for (int y0 = 0; y0 + 1 < Y; y0++) diagonal(0, y0, std::min(X, y0 + 1), 1 - X);
  for (int x0 = 0; x0 < X; x0++) diagonal(x0, Y - 1, std::min(X - x0, Y), 1 - X);

  for (int i = 0; i < n; i++) u[i] = 0.25f * sum[i];
}

void CDiffusion::anisotropicDiffusionSemiImplicit(CMatrix<float>& u, float T) {
  anisotropicDriver(*this, u, T, SemiImplicitAnisotropicStep{*this});
}

// The tensor is built without integration smoothing (rho = 0).
void CDiffusion::anisotropicDiffusionMultiChannelSemiImplicit(CTensor<float>& u, float T) {
  anisotropicDriverMultiChannel(*this, u, T, 0.0f, SemiImplicitAnisotropicStep{*this});
}
