// Explicit isotropic diffusion: every step sums the weighted fluxes from the
// neighbours of each pixel, all from the data before the step, and adds them
// scaled by the time step. Only neighbours inside the data contribute, so an
// axis of one pixel simply has no links.
#include "diffusion/CDiffusion.h"

#include "diffusion/DriverLoop.h"
#include "diffusion/IsotropicDriver.h"

using diffusion_detail::forEachChannel;
using diffusion_detail::isotropicDriver;
using diffusion_detail::isotropicDriverMultiChannel;
using diffusion_detail::runDriver;

namespace {

// tau * 0.5 * s with the product in double, rounded once: the pixel-centred
// steps must not form it in float.
float halfTauTimes(float tau, float s) {
  return static_cast<float>(static_cast<double>(tau) * 0.5 * static_cast<double>(s));
}

// The pixel-centred step over X x Y x Z pixels, a plane being a volume of one
// slice: a link weighs the sum of its two pixels' values, and each pixel sums
// its fluxes successor before predecessor along x, then y, then z, as in the
// one-dimensional step.
void centredStep(float* u, const float* g, int X, int Y, int Z, float tau) {
  int plane = X * Y, n = plane * Z;
  // Change of every pixel, from the data before the step.
  CVector<float> delta(n);
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        int c = x + X * (y + Y * z);
        float uc = u[c], gc = g[c];
        float s = 0.0f;
        if (x + 1 < X) s += (g[c + 1] + gc) * (u[c + 1] - uc);
        if (x > 0) s += (g[c - 1] + gc) * (u[c - 1] - uc);
        if (y + 1 < Y) s += (g[c + X] + gc) * (u[c + X] - uc);
        if (y > 0) s += (g[c - X] + gc) * (u[c - X] - uc);
        if (z + 1 < Z) s += (g[c + plane] + gc) * (u[c + plane] - uc);
        if (z > 0) s += (g[c - plane] + gc) * (u[c - plane] - uc);
        delta[c] = halfTauTimes(tau, s);
      }
  for (int i = 0; i < n; i++) u[i] = u[i] + delta[i];
}

// The explicit steps as the shared drivers call them.
struct ExplicitStep {
  const CDiffusion& d;
  void operator()(CVector<float>& u, const CVector<float>& g) const { d.isotropicDiffuse(u, g); }
  void operator()(CMatrix<float>& u, const CMatrix<float>& g) const { d.isotropicDiffuse(u, g); }
  void operator()(CMatrix<float>& u, const CMatrix<float>& gx, const CMatrix<float>& gy) const {
    d.isotropicDiffuse(u, gx, gy);
  }
};

}  // namespace

void CDiffusion::isotropicDiffuse(CVector<float>& u, const CVector<float>& g) const {
  checkShape(g, u);
  int n = u.size();
  if (n < 2) return;
  float tau = mTimeStep1D;
  // Change of every element, from the data before the step.
  CVector<float> delta(n);
  if (pixelCentred()) {
    // The two end elements take their one flux in double, the inner ones
    // stay in float and are scaled by tau last: not centredStep with one row.
    delta[0] = static_cast<float>(static_cast<double>(g[0] + g[1]) * 0.5 * static_cast<double>(u[1] - u[0]));
    delta[n - 1] = static_cast<float>(static_cast<double>(g[n - 2] + g[n - 1]) * 0.5 *
                                      static_cast<double>(u[n - 2] - u[n - 1]));
    for (int i = 1; i + 1 < n; i++)
      delta[i] = ((g[i] + g[i + 1]) * (u[i + 1] - u[i]) + (g[i - 1] + g[i]) * (u[i - 1] - u[i])) * 0.5f;
  } else {
    delta[0] = (u[1] - u[0]) * g[0];
    delta[n - 1] = (u[n - 2] - u[n - 1]) * g[n - 2];
    for (int i = 1; i + 1 < n; i++) delta[i] = (u[i + 1] - u[i]) * g[i] + (u[i - 1] - u[i]) * g[i - 1];
  }
  for (int i = 0; i < n; i++) u[i] = u[i] + tau * delta[i];
}

void CDiffusion::isotropicDiffuse(CMatrix<float>& u, const CMatrix<float>& g) const {
  checkShape(g, u);
  centredStep(u.data(), g.data(), u.xSize(), u.ySize(), 1, mTimeStep2D);
}

// Each pixel receives its fluxes in the order left, above, right, below;
// the last column of gx and the last row of gy belong to no link.
void CDiffusion::isotropicDiffuse(CMatrix<float>& u, const CMatrix<float>& gx, const CMatrix<float>& gy) const {
  checkShape(gx, u);
  checkShape(gy, u);
  int X = u.xSize(), Y = u.ySize();
  float tau = mTimeStep2D;
  // Sum of the weighted fluxes into every pixel, from the data before the step.
  CMatrix<float> delta(X, Y);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      float uc = u(x, y);
      float d = 0.0f;
      if (x > 0) d += (u(x - 1, y) - uc) * gx(x - 1, y);
      if (y > 0) d += (u(x, y - 1) - uc) * gy(x, y - 1);
      if (x + 1 < X) d += (u(x + 1, y) - uc) * gx(x, y);
      if (y + 1 < Y) d += (u(x, y + 1) - uc) * gy(x, y);
      delta(x, y) = d;
    }
  int n = u.size();
  for (int i = 0; i < n; i++) u[i] = u[i] + tau * delta[i];
}

void CDiffusion::isotropicDiffuse(CTensor<float>& u, const CTensor<float>& g) const {
  checkShape(g, u);
  centredStep(u.data(), g.data(), u.xSize(), u.ySize(), u.zSize(), mTimeStep3D);
}

void CDiffusion::isotropicDiffusion(CVector<float>& u, float T) {
  isotropicDriver(*this, u, T, ExplicitStep{*this});
}

void CDiffusion::isotropicDiffusion(CMatrix<float>& u, float T) {
  isotropicDriver(*this, u, T, pixelCentred(), ExplicitStep{*this});
}

// The explicit volume step exists only with pixel-centred diffusivities, so
// they are built whatever mPresmoothing says.
void CDiffusion::isotropicDiffusion(CTensor<float>& u, float T) {
  runDriver(mTimeStep3D, T, [&](int steps) {
    CTensor<float> g(u.xSize(), u.ySize(), u.zSize());
    for (int step = 0; step < steps; step++) {
      isotropicDiffTensor(u, g);
      isotropicDiffuse(u, g);
    }
  });
}

void CDiffusion::isotropicDiffusionMultiChannel(CTensor<float>& u, float T) {
  isotropicDriverMultiChannel(*this, u, T, pixelCentred(), ExplicitStep{*this});
}

void CDiffusion::isotropicDiffusionMultiChannel(CTensor4D<float>& u, float T) {
  runDriver(mTimeStep3D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
    // One channel, stepped with the pixel-centred diffusivity of all channels.
    CTensor<float> channel(X, Y, Z), g(X, Y, Z);
    for (int step = 0; step < steps; step++) {
      isotropicDiffTensorMultiChannel(u, g);
      forEachChannel(u, channel, [&](CTensor<float>& c) { isotropicDiffuse(c, g); });
    }
  });
}
