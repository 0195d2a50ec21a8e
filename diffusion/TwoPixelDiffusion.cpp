// Two-pixel diffusion: exchanges inside disjoint pairs of neighbouring
// pixels (a, a + 1) along one axis, the first pixels of one parity. A pair
// moves towards its mean by a fraction of its difference set by the
// diffusivity of the squared gradient at the pair's middle, never beyond
// the mean, so every update keeps the pair's sum and any time step is
// stable.
#include "diffusion/CDiffusion.h"

#include <stdexcept>

#include "diffusion/DriverLoop.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

using diffusion_detail::forEachChannel;

namespace {

// A negative parity would start before the line; any parity but 0 and 1 is
// refused by the gradient members.
void checkParity(int parity) {
  if (parity != 0 && parity != 1) throw std::invalid_argument("two-pixel parity must be 0 or 1");
}

// Visits every pair of one parity along an axis of `length` pixels: calls
// pair(a, b) with the linear indices of its two pixels. `lines` lines start
// at lineStart(j); consecutive pixels of a line are `stride` apart.
template <class LineStart, class Pair>
void forEachPairOnLines(int lines, int length, int stride, int parity, LineStart lineStart, Pair pair) {
  for (int j = 0; j < lines; j++) {
    int start = lineStart(j);
    for (int k = parity; k + 1 < length; k += 2) {
      int a = start + k * stride;
      pair(a, a + stride);
    }
  }
}

// The pairs of a matrix along x (axis 0) or y (axis 1), in storage order.
template <class Pair>
void forEachPairInPlane(int X, int Y, int axis, int parity, Pair pair) {
  if (axis == 0) {
    forEachPairOnLines(Y, X, 1, parity, [=](int y) { return X * y; }, pair);
  } else {
    for (int y = parity; y + 1 < Y; y += 2)
      for (int x = 0; x < X; x++) pair(x + X * y, x + X * (y + 1));
  }
}

// The pairs of a volume along x, y or z, in storage order.
template <class Pair>
void forEachPairInVolume(int X, int Y, int Z, int axis, int parity, Pair pair) {
  int plane = X * Y;
  if (axis == 0) {
    forEachPairOnLines(Y * Z, X, 1, parity, [=](int j) { return X * j; }, pair);
  } else if (axis == 1) {
    for (int z = 0; z < Z; z++)
      for (int y = parity; y + 1 < Y; y += 2)
        for (int x = 0; x < X; x++) {
          int a = x + X * y + plane * z;
          pair(a, a + X);
        }
  } else {
    for (int z = parity; z + 1 < Z; z += 2)
      for (int i = 0; i < plane; i++) {
        int a = i + plane * z;
        pair(a, a + plane);
      }
  }
}

// Central differences of a plane along x (axis 0) or y (axis 1).
void central(const CMatrix<float>& u, CMatrix<float>& c, int axis) {
  CDerivative<float> mask(3);
  if (axis == 0) NFilter::filter(u, c, mask, 1);
  else NFilter::filter(u, c, 1, mask);
}

void central(const CTensor<float>& u, CTensor<float>& c, int axis) {
  CDerivative<float> mask(3);
  if (axis == 0) NFilter::filter(u, c, mask, 1, 1);
  else if (axis == 1) NFilter::filter(u, c, 1, mask, 1);
  else NFilter::filter(u, c, 1, 1, mask);
}

// Single-channel plane gradient along `axis`: the cross differences go into
// the whole of g first (elements that are no pair's first pixel keep them),
// then every first pixel gets the pair's squared gradient.
void planeGradient(const CMatrix<float>& u, CMatrix<float>& g, int axis, int parity) {
  checkParity(parity);
  central(u, g, 1 - axis);
  forEachPairInPlane(u.xSize(), u.ySize(), axis, parity, [&](int a, int b) {
    float d = u[b] - u[a];
    float c = (g[a] + g[b]) * 0.5f;
    g[a] = c * c + d * d;
  });
}

// Single-channel volume gradient along `axis`: the differences along the
// first of the two cross axes (in the order x, y, z) go into g, those along
// the second into a scratch volume.
void volumeGradient(const CTensor<float>& u, CTensor<float>& g, int axis, int parity) {
  checkParity(parity);
  int c1 = axis == 0 ? 1 : 0;
  int c2 = axis == 2 ? 1 : 2;
  central(u, g, c1);
  // Central differences along the second cross axis.
  CTensor<float> second(u.xSize(), u.ySize(), u.zSize());
  central(u, second, c2);
  forEachPairInVolume(u.xSize(), u.ySize(), u.zSize(), axis, parity, [&](int a, int b) {
    float d = u[b] - u[a];
    float s1 = g[a] + g[b];
    float s2 = second[a] + second[b];
    g[a] = d * d + 0.25f * (s1 * s1 + s2 * s2);
  });
}

// Multichannel plane gradient: the squared gradients of the channels summed,
// last channel first, each channel adding its d^2 and then its cross term.
void planeGradientMultiChannel(const CTensor<float>& u, CMatrix<float>& g, int axis, int parity) {
  checkParity(parity);
  int X = u.xSize(), Y = u.ySize();
  g.fill(0.0f);
  // One channel and its cross differences.
  CMatrix<float> channel(X, Y), c(X, Y);
  for (int z = u.zSize() - 1; z >= 0; z--) {
    u.getMatrix(channel, z);
    central(channel, c, 1 - axis);
    forEachPairInPlane(X, Y, axis, parity, [&](int a, int b) {
      float d = channel[b] - channel[a];
      g[a] = g[a] + d * d;
      float m = (c[a] + c[b]) * 0.5f;
      g[a] = g[a] + m * m;
    });
  }
}

// Multichannel volume gradient, last channel first. Along x and y each
// channel's cross term is scaled by 0.25 and added in double; along z the
// two cross terms are halved, squared and added one at a time in float. The
// two forms round differently, and both are kept.
void volumeGradientMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int axis, int parity) {
  checkParity(parity);
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  g.fill(0.0f);
  // One channel and its central differences along the two cross axes: for
  // x and y pairs the other in-plane axis and z, for z pairs y and x.
  CTensor<float> channel(X, Y, Z), c1(X, Y, Z), c2(X, Y, Z);
  int axis1 = axis == 0 ? 1 : axis == 1 ? 0 : 1;
  int axis2 = axis == 2 ? 0 : 2;
  for (int w = u.wSize() - 1; w >= 0; w--) {
    u.getTensor3D(channel, w, 3);
    central(channel, c1, axis1);
    central(channel, c2, axis2);
    if (axis < 2) {
      forEachPairInVolume(X, Y, Z, axis, parity, [&](int a, int b) {
        float d = channel[b] - channel[a];
        g[a] = g[a] + d * d;
        float s1 = c1[a] + c1[b];
        float s2 = c2[a] + c2[b];
        float cross = s1 * s1 + s2 * s2;
        g[a] = static_cast<float>(static_cast<double>(g[a]) + 0.25 * static_cast<double>(cross));
      });
    } else {
      forEachPairInVolume(X, Y, Z, axis, parity, [&](int a, int b) {
        float d = channel[b] - channel[a];
        g[a] = g[a] + d * d;
        float my = (c1[a] + c1[b]) * 0.5f;
        g[a] = g[a] + my * my;
        float mx = (c2[a] + c2[b]) * 0.5f;
        g[a] = g[a] + mx * mx;
      });
    }
  }
}

// The sub-steps of one plane step, as (axis, parity): the pairs along x of
// parity 0 and 1, then along y.
template <class SubStep>
void planeSubSteps(SubStep subStep) {
  for (int axis = 0; axis < 2; axis++)
    for (int parity = 0; parity < 2; parity++) subStep(axis, parity);
}

// The sub-steps of one volume step: parity 0 along x, y and z, then parity 1.
template <class SubStep>
void volumeSubSteps(SubStep subStep) {
  for (int parity = 0; parity < 2; parity++)
    for (int axis = 0; axis < 3; axis++) subStep(axis, parity);
}

// One pair: an equal pair is left alone without evaluating g (a NaN
// difference is not equal and goes on); the fraction is capped at 0.5, the
// exchange that meets at the mean.
void exchange(const CDiffusion& diffusion, float& ua, float& ub, float gradient, float tau, float factor) {
  float d = ub - ua;
  if (d == 0.0f) return;
  float g = diffusion.diffusivity(diffusion.mDiffusivity, gradient, factor);
  float k = tau * g;
  if (k > 0.5f) k = 0.5f;
  ua = ua + k * d;
  ub = ub - k * d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pair gradients

void CDiffusion::twoPixelGrad(const CVector<float>& u, CVector<float>& g, int parity) const {
  checkParity(parity);
  checkShape(g, u);
  forEachPairOnLines(1, u.size(), 1, parity, [](int) { return 0; }, [&](int a, int b) {
    float d = u[b] - u[a];
    g[a] = d * d;
  });
}

void CDiffusion::twoPixelGradX(const CMatrix<float>& u, CMatrix<float>& g, int parity) const {
  planeGradient(u, g, 0, parity);
}

void CDiffusion::twoPixelGradY(const CMatrix<float>& u, CMatrix<float>& g, int parity) const {
  planeGradient(u, g, 1, parity);
}

void CDiffusion::twoPixelGradX(const CTensor<float>& u, CTensor<float>& g, int parity) const {
  volumeGradient(u, g, 0, parity);
}

void CDiffusion::twoPixelGradY(const CTensor<float>& u, CTensor<float>& g, int parity) const {
  volumeGradient(u, g, 1, parity);
}

void CDiffusion::twoPixelGradZ(const CTensor<float>& u, CTensor<float>& g, int parity) const {
  volumeGradient(u, g, 2, parity);
}

void CDiffusion::twoPixelGradXMultiChannel(const CTensor<float>& u, CMatrix<float>& g, int parity) const {
  checkShape(g, u);
  planeGradientMultiChannel(u, g, 0, parity);
}

void CDiffusion::twoPixelGradYMultiChannel(const CTensor<float>& u, CMatrix<float>& g, int parity) const {
  checkShape(g, u);
  planeGradientMultiChannel(u, g, 1, parity);
}

void CDiffusion::twoPixelGradXMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int parity) const {
  checkShape(g, u);
  volumeGradientMultiChannel(u, g, 0, parity);
}

void CDiffusion::twoPixelGradYMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int parity) const {
  checkShape(g, u);
  volumeGradientMultiChannel(u, g, 1, parity);
}

void CDiffusion::twoPixelGradZMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int parity) const {
  checkShape(g, u);
  volumeGradientMultiChannel(u, g, 2, parity);
}

// ---------------------------------------------------------------------------
// Pair updates

void CDiffusion::pairUpdate(CVector<float>& u, const CVector<float>& g, int parity) const {
  checkShape(g, u);
  float tau = mTimeStep1D, factor = contrastFactor();
  forEachPairOnLines(1, u.size(), 1, parity, [](int) { return 0; },
                     [&](int a, int b) { exchange(*this, u[a], u[b], g[a], tau, factor); });
}

void CDiffusion::pairUpdate(CMatrix<float>& u, const CMatrix<float>& g, int axis, int parity) const {
  checkShape(g, u);
  float tau = mTimeStep2D, factor = contrastFactor();
  forEachPairInPlane(u.xSize(), u.ySize(), axis, parity,
                     [&](int a, int b) { exchange(*this, u[a], u[b], g[a], tau, factor); });
}

void CDiffusion::pairUpdate(CTensor<float>& u, const CTensor<float>& g, int axis, int parity) const {
  checkShape(g, u);
  float tau = mTimeStep3D, factor = contrastFactor();
  forEachPairInVolume(u.xSize(), u.ySize(), u.zSize(), axis, parity,
              [&](int a, int b) { exchange(*this, u[a], u[b], g[a], tau, factor); });
}

void CDiffusion::twoPixelDiffuseLeft(CVector<float>& u, const CVector<float>& g) const { pairUpdate(u, g, 0); }
void CDiffusion::twoPixelDiffuseRight(CVector<float>& u, const CVector<float>& g) const { pairUpdate(u, g, 1); }
void CDiffusion::twoPixelDiffuseLeft(CMatrix<float>& u, const CMatrix<float>& g) const { pairUpdate(u, g, 0, 0); }
void CDiffusion::twoPixelDiffuseRight(CMatrix<float>& u, const CMatrix<float>& g) const { pairUpdate(u, g, 0, 1); }
void CDiffusion::twoPixelDiffuseUp(CMatrix<float>& u, const CMatrix<float>& g) const { pairUpdate(u, g, 1, 0); }
void CDiffusion::twoPixelDiffuseDown(CMatrix<float>& u, const CMatrix<float>& g) const { pairUpdate(u, g, 1, 1); }
void CDiffusion::twoPixelDiffuseLeft(CTensor<float>& u, const CTensor<float>& g) const { pairUpdate(u, g, 0, 0); }
void CDiffusion::twoPixelDiffuseRight(CTensor<float>& u, const CTensor<float>& g) const { pairUpdate(u, g, 0, 1); }
void CDiffusion::twoPixelDiffuseUp(CTensor<float>& u, const CTensor<float>& g) const { pairUpdate(u, g, 1, 0); }
void CDiffusion::twoPixelDiffuseDown(CTensor<float>& u, const CTensor<float>& g) const { pairUpdate(u, g, 1, 1); }
void CDiffusion::twoPixelDiffuseInner(CTensor<float>& u, const CTensor<float>& g) const { pairUpdate(u, g, 2, 0); }
void CDiffusion::twoPixelDiffuseOuter(CTensor<float>& u, const CTensor<float>& g) const { pairUpdate(u, g, 2, 1); }

// ---------------------------------------------------------------------------
// Drivers

// The steps are T / tau truncated, never rounded up, and the time step is
// never lowered to T: a T below the time step makes no step at all. A
// quotient that is not a number or does not fit an int makes none either.
int CDiffusion::twoPixelSteps(float T, float tau) {
  float q = T / tau;
  if (!(q >= 1.0f && q < 2147483648.0f)) return 0;
  return static_cast<int>(q);
}

// Both parities start from the data as it was at the start of the step and
// the two results are averaged, so each exchange enters with half weight.
void CDiffusion::twoPixelFlow(CVector<float>& u, float T) const {
  int steps = twoPixelSteps(T, mTimeStep1D);
  int n = u.size();
  // Pair gradients of the current parity, and the copy given the parity-1
  // exchanges.
  CVector<float> g(n), v(n);
  for (int step = 0; step < steps; step++) {
    v = u;
    twoPixelGrad(u, g, 0);
    twoPixelDiffuseLeft(u, g);
    if (n > 2) {
      twoPixelGrad(v, g, 1);
      twoPixelDiffuseRight(v, g);
    }
    for (int i = 0; i < n; i++) u[i] = 0.5f * (u[i] + v[i]);
  }
}

void CDiffusion::twoPixelFlow(CMatrix<float>& u, float T) const {
  int steps = twoPixelSteps(T, mTimeStep2D);
  // Pair gradients of the sub-step, reused by all of them.
  CMatrix<float> g(u.xSize(), u.ySize());
  for (int step = 0; step < steps; step++)
    planeSubSteps([&](int axis, int parity) {
      planeGradient(u, g, axis, parity);
      pairUpdate(u, g, axis, parity);
    });
}

void CDiffusion::twoPixelFlow(CTensor<float>& u, float T) const {
  int steps = twoPixelSteps(T, mTimeStep3D);
  // Pair gradients of the sub-step, reused by all of them.
  CTensor<float> g(u.xSize(), u.ySize(), u.zSize());
  for (int step = 0; step < steps; step++)
    volumeSubSteps([&](int axis, int parity) {
      volumeGradient(u, g, axis, parity);
      pairUpdate(u, g, axis, parity);
    });
}

// Every sub-step's gradient is taken from all channels as they stand, then
// each channel in turn gets the pair update with it.
void CDiffusion::twoPixelFlowMultiChannel(CTensor<float>& u, float T) const {
  int steps = twoPixelSteps(T, mTimeStep2D);
  int X = u.xSize(), Y = u.ySize();
  // Pair gradients of all channels, and one channel being updated.
  CMatrix<float> g(X, Y), channel(X, Y);
  for (int step = 0; step < steps; step++)
    planeSubSteps([&](int axis, int parity) {
      planeGradientMultiChannel(u, g, axis, parity);
      forEachChannel(u, channel, [&](CMatrix<float>& c) { pairUpdate(c, g, axis, parity); });
    });
}

void CDiffusion::twoPixelFlowMultiChannel(CTensor4D<float>& u, float T) const {
  int steps = twoPixelSteps(T, mTimeStep3D);
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  // Pair gradients of all channels, and one channel being updated.
  CTensor<float> g(X, Y, Z), channel(X, Y, Z);
  for (int step = 0; step < steps; step++)
    volumeSubSteps([&](int axis, int parity) {
      volumeGradientMultiChannel(u, g, axis, parity);
      forEachChannel(u, channel, [&](CTensor<float>& c) { pairUpdate(c, g, axis, parity); });
    });
}
