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

// Calls f with the link weights of a pass from g: s * g[pos] for
// between-pixel diffusivities, (g[pos] + g[pos + stride]) * h for
// pixel-centred ones.
template <class F>
void withLinkWeights(const float* g, int stride, bool pixelCentred, float s, float h, F f) {
  if (pixelCentred)
    f([=](int pos) { return (g[pos] + g[pos + stride]) * h; });
  else
    f([=](int pos) { return s * g[pos]; });
}

template <class LineStart>
void diffusePass(Bands& bands, const float* rhs, float* result, bool add, int lines, int length, int stride,
                 LineStart lineStart, const float* g, bool pixelCentred, float s, float h) {
  withLinkWeights(g, stride, pixelCentred, s, h, [&](auto weight) {
    solvePass(bands, rhs, result, add, lines, length, stride, lineStart, weight);
  });
}

// Rows: line j starts at j X. Columns: line j starts at j.
struct RowStart {
  int X;
  int operator()(int j) const { return j * X; }
};
struct ColumnStart {
  int operator()(int j) const { return j; }
};

// One step of K planes with the factored passes: the x solution stored
// into the sums, the y solution added, then the mean, as in the step of
// CDiffusion.
template <int K>
void stepPlanes(const Bands& rows, const Bands& columns, int X, int Y, float* const* planes, float* sums,
                float* forward) {
  const int n = X * Y;
  float* sum[K];
  float* y[K];
  for (int k = 0; k < K; k++) {
    sum[k] = sums + static_cast<size_t>(n) * k;
    y[k] = forward + static_cast<size_t>(n) * k;
  }
  diffusion_detail::substitutePass<K>(rows, planes, sum, y, false, Y, X, 1, RowStart{X});
  diffusion_detail::substitutePass<K>(columns, planes, sum, y, true, X, Y, X, ColumnStart{});
  for (int k = 0; k < K; k++)
    for (int i = 0; i < n; i++) planes[k][i] = sum[k][i] * 0.5f;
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
  diffusePass(bands, u.data(), R.data(), false, Y, X, 1, RowStart{X}, gx.data(), centred, s, h);
  diffusePass(bands, u.data(), R.data(), true, X, Y, X, ColumnStart{}, gy.data(), centred, s, h);
  for (int i = 0; i < n; i++) u[i] = R[i] * 0.5f;
}

// Planes are stepped in groups of up to four, whose substitution chains
// interleave.
constexpr int kPlaneGroup = 4;

CSemiImplicitPlaneSteps::CSemiImplicitPlaneSteps(const CDiffusion& diffusion, const CMatrix<float>& gx,
                                                 const CMatrix<float>& gy)
    : mX(gx.xSize()),
      mY(gx.ySize()),
      mRows(gx.size()),
      mColumns(gx.size()),
      mSums(NArray::elementCount({gx.size(), kPlaneGroup})),
      mForward(NArray::elementCount({gx.size(), kPlaneGroup})) {
  if (gx.size() == 0) return;
  // The time step and weights of CDiffusion's two-dimensional step.
  const float tau = diffusion.mTimeStep2D;
  const float s = tau + tau;
  const float h = tau;
  const bool centred = diffusion.pixelCentred();
  const int X = mX, Y = mY;
  withLinkWeights(gx.data(), 1, centred, s, h,
                  [&](auto weight) { diffusion_detail::factorPass(mRows, Y, X, 1, RowStart{X}, weight); });
  withLinkWeights(gy.data(), X, centred, s, h,
                  [&](auto weight) { diffusion_detail::factorPass(mColumns, X, Y, X, ColumnStart{}, weight); });
}

void CSemiImplicitPlaneSteps::step(float* const* planes, int count) {
  if (mX * mY == 0) return;
  for (int first = 0; first < count; first += kPlaneGroup) {
    float* const* group = planes + first;
    switch (count - first) {
      case 1:
        stepPlanes<1>(mRows, mColumns, mX, mY, group, mSums.data(), mForward.data());
        break;
      case 2:
        stepPlanes<2>(mRows, mColumns, mX, mY, group, mSums.data(), mForward.data());
        break;
      case 3:
        stepPlanes<3>(mRows, mColumns, mX, mY, group, mSums.data(), mForward.data());
        break;
      default:
        stepPlanes<kPlaneGroup>(mRows, mColumns, mX, mY, group, mSums.data(), mForward.data());
        break;
    }
  }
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
  diffusePass(bands, u.data(), R.data(), false, Y * Z, X, 1, RowStart{X}, gx.data(), centred, s, h);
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
