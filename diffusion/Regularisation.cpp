// Variational regularisation: u - f = alpha * A(u) u with the isotropic
// diffusion operator A, its diffusivities taken from an earlier iterate and
// held fixed while the linear system is solved.
#include "diffusion/CDiffusion.h"

// Each iteration is the one-dimensional semi-implicit step with alpha as its
// time step, solved with the data f, not the current iterate, on the right.
void CDiffusion::regularization(const CVector<float>& f, CVector<float>& u, float alpha, int iterations) const {
  u = f;
  // With no smoothness weight the solution is the data itself; the shortcut
  // also keeps an infinite diffusivity from turning 0 * g into NaN.
  if (alpha == 0.0f) return;
  CDiffusion solver(*this);
  solver.mTimeStep1D = alpha;
  // Diffusivity of the current iterate; between-pixel leaves the link-less
  // last element at 0.
  CVector<float> g(f.size());
  g.fill(0.0f);
  for (int i = 0; i < iterations; i++) {
    isotropicDiffVector(u, g);
    u = f;
    solver.isotropicDiffuseSemiImplicit(u, g);
  }
}

// Relaxed Gauss-Seidel sweeps in the data's order, updating in place, so
// the left and upper neighbours already hold this sweep's values. The
// diffusivities are renewed only before every fifth sweep.
void CDiffusion::regularization(const CMatrix<float>& f, CMatrix<float>& u, float alpha, int iterations,
                                float omega) const {
  u = f;
  // 1 / alpha would be infinite and every sweep would give NaN; the limit
  // of the solution for a vanishing weight is the data.
  if (alpha == 0.0f) return;
  int X = f.xSize(), Y = f.ySize();
  // Between-pixel diffusivities whatever mPresmoothing says; the link-less
  // last column of gx and last row of gy stay 0.
  CMatrix<float> gx(X, Y, 0.0f), gy(X, Y, 0.0f);
  float invAlpha = 1.0f / alpha;
  // The data scaled by 1 / alpha, the right-hand side of every sweep.
  CMatrix<float> F(X, Y);
  for (int i = 0; i < f.size(); i++) F[i] = f[i] * invAlpha;
  for (int it = 0; it < iterations; it++) {
    if (it % 5 == 0) isotropicDiffMatrix(u, gx, gy);
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        float s = 0.0f, w = 0.0f;
        if (x > 0) {
          s += gx(x - 1, y) * u(x - 1, y);
          w += gx(x - 1, y);
        }
        if (y > 0) {
          s += gy(x, y - 1) * u(x, y - 1);
          w += gy(x, y - 1);
        }
        if (x + 1 < X) {
          s += gx(x, y) * u(x + 1, y);
          w += gx(x, y);
        }
        if (y + 1 < Y) {
          s += gy(x, y) * u(x, y + 1);
          w += gy(x, y);
        }
        float denominator = w + invAlpha;
        u(x, y) = (1.0f - omega) * u(x, y) + (s + F(x, y)) * omega / denominator;
      }
  }
}
