// Semi-implicit isotropic diffusion: one tridiagonal solve per axis, the
// two- and three-dimensional steps by additive operator splitting.
#include "diffusion/CDiffusion.h"

#include "diffusion/DriverLoop.h"
#include "diffusion/IsotropicDriver.h"
#include "diffusion/TridiagonalSolve.h"

using diffusion_detail::Bands;
using diffusion_detail::forEachChannel;
using diffusion_detail::isotropicDriver;
using diffusion_detail::isotropicDriverMultiChannel;
using diffusion_detail::runDriver;
using diffusion_detail::solvePass;

namespace {

// Runs one pass with link weights from g: s * g[pos] for between-pixel
// diffusivities, (g[pos] + g[pos + stride]) * h for pixel-centred ones.
template <class LineStart>
void diffusePass(Bands& bands, const float* rhs, float* result, bool add, int lines, int length, int stride,
                 LineStart lineStart, const float* g, bool pixelCentred, float s, float h) {
  if (pixelCentred)
    solvePass(bands, rhs, result, add, lines, length, stride, lineStart,
              [=](int pos) { return (g[pos] + g[pos + stride]) * h; });
  else
    solvePass(bands, rhs, result, add, lines, length, stride, lineStart, [=](int pos) { return s * g[pos]; });
}

// The semi-implicit steps as the shared drivers call them: pixel-centred
// diffusivities come as one array, read for both axes.
struct SemiImplicitStep {
  const CDiffusion& d;
  void operator()(CVector<float>& u, const CVector<float>& g) const { d.isotropicDiffuseSemiImplicit(u, g); }
  void operator()(CMatrix<float>& u, const CMatrix<float>& g) const { d.isotropicDiffuseSemiImplicit(u, g, g); }
  void operator()(CMatrix<float>& u, const CMatrix<float>& gx, const CMatrix<float>& gy) const {
    d.isotropicDiffuseSemiImplicit(u, gx, gy);
  }
};

}  // namespace

void CDiffusion::isotropicDiffuseSemiImplicit(CVector<float>& u, const CVector<float>& g) const {
  int n = u.size();
  if (n == 0) return;
  float tau = mTimeStep1D;
  float h = 0.5f * tau;
  Bands bands(n);
  diffusePass(bands, u.data(), u.data(), false, 1, n, 1, [](int) { return 0; }, g.data(), pixelCentred(), tau, h);
}

void CDiffusion::isotropicDiffuseSemiImplicit(CMatrix<float>& u, const CMatrix<float>& gx,
                                              const CMatrix<float>& gy) const {
  int X = u.xSize(), Y = u.ySize(), n = u.size();
  if (n == 0) return;
  float tau = mTimeStep2D;
  // Each axis gets twice the time step; the mean of the two solutions is
  // the new data.
  float s = tau + tau;
  float h = tau;
  bool centred = pixelCentred();
  Bands bands(n);
  // Sum of the x and the y solution.
  CMatrix<float> R(X, Y);
  diffusePass(bands, u.data(), R.data(), false, Y, X, 1, [=](int j) { return j * X; }, gx.data(), centred, s, h);
  diffusePass(bands, u.data(), R.data(), true, X, Y, X, [](int j) { return j; }, gy.data(), centred, s, h);
  for (int i = 0; i < n; i++) u[i] = R[i] * 0.5f;
}

void CDiffusion::isotropicDiffuseSemiImplicit(CTensor<float>& u, const CTensor<float>& gx, const CTensor<float>& gy,
                                              const CTensor<float>& gz) const {
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize(), n = u.size();
  if (n == 0) return;
  float tau = mTimeStep3D;
  float s = 3.0f * tau;
  float h = 1.5f * tau;
  bool centred = pixelCentred();
  int plane = X * Y;
  Bands bands(n);
  // Sum of the x, y and z solutions.
  CTensor<float> R(X, Y, Z);
  diffusePass(bands, u.data(), R.data(), false, Y * Z, X, 1, [=](int j) { return j * X; }, gx.data(), centred, s,
              h);
  // Lines along y: for each slice, for each x.
  diffusePass(bands, u.data(), R.data(), true, Z * X, Y, X, [=](int j) { return j % X + plane * (j / X); },
              gy.data(), centred, s, h);
  // Lines along z: for each y, for each x.
  diffusePass(bands, u.data(), R.data(), true, plane, Z, plane, [](int j) { return j; }, gz.data(), centred, s, h);
  // The mean is taken with this double constant, not a float third.
  for (int i = 0; i < n; i++) u[i] = static_cast<float>(static_cast<double>(R[i]) * 0.33333333333333);
}

void CDiffusion::isotropicDiffusionSemiImplicit(CVector<float>& u, float T) {
  isotropicDriver(*this, u, T, SemiImplicitStep{*this});
}

void CDiffusion::isotropicDiffusionSemiImplicit(CMatrix<float>& u, float T) {
  isotropicDriver(*this, u, T, pixelCentred(), SemiImplicitStep{*this});
}

void CDiffusion::isotropicDiffusionSemiImplicit(CTensor<float>& u, float T) {
  runDriver(mTimeStep3D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
    if (pixelCentred()) {
      CTensor<float> g(X, Y, Z);
      for (int step = 0; step < steps; step++) {
        isotropicDiffTensor(u, g);
        isotropicDiffuseSemiImplicit(u, g, g, g);
      }
    } else {
      // Between-pixel diffusivities; the link-less last column, row and slice
      // stay 0.
      CTensor<float> gx(X, Y, Z, 0.0f), gy(X, Y, Z, 0.0f), gz(X, Y, Z, 0.0f);
      for (int step = 0; step < steps; step++) {
        isotropicDiffTensor(u, gx, gy, gz);
        isotropicDiffuseSemiImplicit(u, gx, gy, gz);
      }
    }
  });
}

void CDiffusion::isotropicDiffusionMultiChannelSemiImplicit(CTensor<float>& u, float T) {
  isotropicDriverMultiChannel(*this, u, T, pixelCentred(), SemiImplicitStep{*this});
}

void CDiffusion::isotropicDiffusionMultiChannelSemiImplicit(CTensor4D<float>& u, float T) {
  runDriver(mTimeStep3D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
    // One channel, stepped with the diffusivities of all channels.
    CTensor<float> channel(X, Y, Z);
    if (pixelCentred()) {
      CTensor<float> g(X, Y, Z);
      for (int step = 0; step < steps; step++) {
        isotropicDiffTensorMultiChannel(u, g);
        forEachChannel(u, channel, [&](CTensor<float>& c) { isotropicDiffuseSemiImplicit(c, g, g, g); });
      }
    } else {
      CTensor<float> gx(X, Y, Z), gy(X, Y, Z), gz(X, Y, Z);
      for (int step = 0; step < steps; step++) {
        isotropicDiffTensorMultiChannel(u, gx, gy, gz);
        forEachChannel(u, channel, [&](CTensor<float>& c) { isotropicDiffuseSemiImplicit(c, gx, gy, gz); });
      }
    }
  });
}
