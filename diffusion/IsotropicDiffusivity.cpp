// Isotropic diffusivities: pixel-centred values from presmoothed derivatives
// and between-pixel values from the difference across each link and the
// mean central difference of its two pixels along the other axes.
#include "diffusion/CDiffusion.h"

#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

namespace {

// Binomial derivative masks above 19 taps would overflow their integer rows,
// so wide presmoothing runs 9-tap smoothing passes first and ends with a
// short derivative mask. Returns the order left for the derivative mask.
// A radius below 1 has no derivative mask of its own (it would have a single
// tap); it is taken as radius 1, the central difference.
long long presmoothingOrder(int radius) { return radius < 1 ? 2 : 2LL * radius; }

// Between-pixel terms of one plane. sink(element, s2) receives every link's
// squared terms, summed in the order d^2 + a^2 for gx and a^2 + d^2 for gy.
template <class Sink>
void betweenPixelTerms(const CMatrix<float>& u, CMatrix<float>& gx, CMatrix<float>& gy, Sink sink) {
  int X = u.xSize(), Y = u.ySize();
  CDerivative<float> central(3);
  // Central differences along y, then along x, of u.
  CMatrix<float> c(X, Y);
  NFilter::filter(u, c, 1, central);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x + 1 < X; x++) {
      float d = u(x + 1, y) - u(x, y);
      float a = (c(x, y) + c(x + 1, y)) * 0.5f;
      sink(gx(x, y), d * d + a * a);
    }
  NFilter::filter(u, c, central, 1);
  for (int y = 0; y + 1 < Y; y++)
    for (int x = 0; x < X; x++) {
      float a = (c(x, y) + c(x, y + 1)) * 0.5f;
      float d = u(x, y + 1) - u(x, y);
      sink(gy(x, y), a * a + d * d);
    }
}

template <class Sink>
void betweenPixelTerms(const CTensor<float>& u, CTensor<float>& gx, CTensor<float>& gy, CTensor<float>& gz,
                       Sink sink) {
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  CDerivative<float> central(3);
  // Central differences of u along x, y and z.
  CTensor<float> cx(X, Y, Z), cy(X, Y, Z), cz(X, Y, Z);
  NFilter::filter(u, cx, central, 1, 1);
  NFilter::filter(u, cy, 1, central, 1);
  NFilter::filter(u, cz, 1, 1, central);
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x + 1 < X; x++) {
        float d = u(x + 1, y, z) - u(x, y, z);
        float ay = (cy(x, y, z) + cy(x + 1, y, z)) * 0.5f;
        float az = (cz(x, y, z) + cz(x + 1, y, z)) * 0.5f;
        sink(gx(x, y, z), d * d + ay * ay + az * az);
      }
  for (int z = 0; z < Z; z++)
    for (int y = 0; y + 1 < Y; y++)
      for (int x = 0; x < X; x++) {
        float ax = (cx(x, y, z) + cx(x, y + 1, z)) * 0.5f;
        float d = u(x, y + 1, z) - u(x, y, z);
        float az = (cz(x, y, z) + cz(x, y + 1, z)) * 0.5f;
        sink(gy(x, y, z), ax * ax + d * d + az * az);
      }
  for (int z = 0; z + 1 < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        float ax = (cx(x, y, z) + cx(x, y, z + 1)) * 0.5f;
        float ay = (cy(x, y, z) + cy(x, y, z + 1)) * 0.5f;
        float d = u(x, y, z + 1) - u(x, y, z);
        sink(gz(x, y, z), ax * ax + ay * ay + d * d);
      }
}

}  // namespace

void CDiffusion::presmoothedDerivative(const CVector<float>& u, CVector<float>& d) const {
  long long n = presmoothingOrder(mPresmoothing);
  if (n <= 19) {
    CGauss<float> derivative(static_cast<int>(n) + 1, 1);
    NFilter::filter(u, d, derivative);
    return;
  }
  CGauss<float> smooth(9, 0);
  // Presmoothed copy of u and the destination of each smoothing pass.
  CVector<float> work(u), pass(u.size());
  do {
    NFilter::filter(work, pass, smooth);
    work = pass;
    n -= 8;
  } while (n > 9);
  CGauss<float> derivative(static_cast<int>(n) + 1, 1);
  NFilter::filter(work, d, derivative);
}

void CDiffusion::presmoothedDerivative(const CMatrix<float>& u, CMatrix<float>& dx, CMatrix<float>& dy) const {
  long long n = presmoothingOrder(mPresmoothing);
  if (n <= 19) {
    CGauss<float> derivative(static_cast<int>(n) + 1, 1);
    NFilter::filter(u, dx, derivative, 1);
    NFilter::filter(u, dy, 1, derivative);
    return;
  }
  CGauss<float> smooth(9, 0);
  // Copy of u smoothed along x and y by every pass.
  CMatrix<float> work(u);
  do {
    NFilter::filter(work, smooth, 1);
    NFilter::filter(work, 1, smooth);
    n -= 8;
  } while (n > 9);
  CGauss<float> derivative(static_cast<int>(n) + 1, 1);
  NFilter::filter(work, dx, derivative, 1);
  NFilter::filter(work, dy, 1, derivative);
}

void CDiffusion::presmoothedDerivative(const CTensor<float>& u, CTensor<float>& dx, CTensor<float>& dy,
                                       CTensor<float>& dz) const {
  long long n = presmoothingOrder(mPresmoothing);
  if (n <= 19) {
    CGauss<float> derivative(static_cast<int>(n) + 1, 1);
    NFilter::filter(u, dx, derivative, 1, 1);
    NFilter::filter(u, dy, 1, derivative, 1);
    NFilter::filter(u, dz, 1, 1, derivative);
    return;
  }
  CGauss<float> smooth(9, 0);
  // Copy of u smoothed along x, y and z by every pass; the z pass has no
  // in-place form and goes through `pass`.
  CTensor<float> work(u), pass(u.xSize(), u.ySize(), u.zSize());
  do {
    NFilter::filter(work, smooth, 1, 1);
    NFilter::filter(work, 1, smooth, 1);
    NFilter::filter(work, pass, 1, 1, smooth);
    work = pass;
    n -= 8;
  } while (n > 9);
  CGauss<float> derivative(static_cast<int>(n) + 1, 1);
  NFilter::filter(work, dx, derivative, 1, 1);
  NFilter::filter(work, dy, 1, derivative, 1);
  NFilter::filter(work, dz, 1, 1, derivative);
}

void CDiffusion::isotropicDiffVector(const CVector<float>& u, CVector<float>& g) const {
  float factor = contrastFactor();
  int n = u.size();
  if (pixelCentred()) {
    CVector<float> d(n);
    presmoothedDerivative(u, d);
    for (int i = 0; i < n; i++) g[i] = diffusivity(mDiffusivity, d[i] * d[i], factor);
    return;
  }
  for (int i = 0; i + 1 < n; i++) {
    float d = u[i + 1] - u[i];
    g[i] = diffusivity(mDiffusivity, d * d, factor);
  }
}

void CDiffusion::isotropicDiffMatrix(const CMatrix<float>& u, CMatrix<float>& g) const {
  float factor = contrastFactor();
  CMatrix<float> dx(u.xSize(), u.ySize()), dy(u.xSize(), u.ySize());
  presmoothedDerivative(u, dx, dy);
  int n = u.size();
  for (int i = 0; i < n; i++) g[i] = diffusivity(mDiffusivity, dx[i] * dx[i] + dy[i] * dy[i], factor);
}

void CDiffusion::isotropicDiffMatrix(const CMatrix<float>& u, CMatrix<float>& gx, CMatrix<float>& gy) const {
  float factor = contrastFactor();
  betweenPixelTerms(u, gx, gy, [&](float& g, float s2) { g = diffusivity(mDiffusivity, s2, factor); });
}

void CDiffusion::isotropicDiffTensor(const CTensor<float>& u, CTensor<float>& g) const {
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  CTensor<float> dx(X, Y, Z), dy(X, Y, Z), dz(X, Y, Z);
  presmoothedDerivative(u, dx, dy, dz);
  int n = u.size();
  for (int i = 0; i < n; i++)
    g[i] = diffusivity(mDiffusivity, dx[i] * dx[i] + dy[i] * dy[i] + dz[i] * dz[i], factor);
}

void CDiffusion::isotropicDiffTensor(const CTensor<float>& u, CTensor<float>& gx, CTensor<float>& gy,
                                     CTensor<float>& gz) const {
  float factor = contrastFactor();
  betweenPixelTerms(u, gx, gy, gz, [&](float& g, float s2) { g = diffusivity(mDiffusivity, s2, factor); });
}

void CDiffusion::isotropicDiffMatrixMultiChannel(const CTensor<float>& u, CMatrix<float>& g) const {
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize();
  // One channel of u and its derivatives.
  CMatrix<float> channel(X, Y), dx(X, Y), dy(X, Y);
  g.fill(0.0f);
  int n = X * Y;
  for (int z = 0; z < u.zSize(); z++) {
    u.getMatrix(channel, z);
    presmoothedDerivative(channel, dx, dy);
    for (int i = 0; i < n; i++) g[i] = g[i] + (dx[i] * dx[i] + dy[i] * dy[i]);
  }
  for (int i = 0; i < n; i++) g[i] = diffusivity(mDiffusivity, g[i], factor);
}

// The form that the local flow variation runs on the two flow channels.
// The link-less last column of gx and last row of gy end up holding g(0).
void CDiffusion::isotropicDiffMatrixMultiChannel(const CTensor<float>& u, CMatrix<float>& gx,
                                                 CMatrix<float>& gy) const {
  float factor = contrastFactor();
  // One channel of u.
  CMatrix<float> channel(u.xSize(), u.ySize());
  gx.fill(0.0f);
  gy.fill(0.0f);
  for (int z = 0; z < u.zSize(); z++) {
    u.getMatrix(channel, z);
    betweenPixelTerms(channel, gx, gy, [](float& g, float s2) { g = g + s2; });
  }
  for (int i = 0; i < gx.size(); i++) gx[i] = diffusivity(mDiffusivity, gx[i], factor);
  for (int i = 0; i < gy.size(); i++) gy[i] = diffusivity(mDiffusivity, gy[i], factor);
}

void CDiffusion::isotropicDiffTensorMultiChannel(const CTensor4D<float>& u, CTensor<float>& g) const {
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  // One channel of u and its derivatives.
  CTensor<float> channel(X, Y, Z), dx(X, Y, Z), dy(X, Y, Z), dz(X, Y, Z);
  g.fill(0.0f);
  int n = X * Y * Z;
  for (int w = 0; w < u.wSize(); w++) {
    u.getTensor3D(channel, w, 3);
    presmoothedDerivative(channel, dx, dy, dz);
    for (int i = 0; i < n; i++) g[i] = g[i] + (dx[i] * dx[i] + dy[i] * dy[i] + dz[i] * dz[i]);
  }
  for (int i = 0; i < n; i++) g[i] = diffusivity(mDiffusivity, g[i], factor);
}

void CDiffusion::isotropicDiffTensorMultiChannel(const CTensor4D<float>& u, CTensor<float>& gx, CTensor<float>& gy,
                                                 CTensor<float>& gz) const {
  float factor = contrastFactor();
  // One channel of u.
  CTensor<float> channel(u.xSize(), u.ySize(), u.zSize());
  gx.fill(0.0f);
  gy.fill(0.0f);
  gz.fill(0.0f);
  for (int w = 0; w < u.wSize(); w++) {
    u.getTensor3D(channel, w, 3);
    betweenPixelTerms(channel, gx, gy, gz, [](float& g, float s2) { g = g + s2; });
  }
  for (int i = 0; i < gx.size(); i++) gx[i] = diffusivity(mDiffusivity, gx[i], factor);
  for (int i = 0; i < gy.size(); i++) gy[i] = diffusivity(mDiffusivity, gy[i], factor);
  for (int i = 0; i < gz.size(); i++) gz[i] = diffusivity(mDiffusivity, gz[i], factor);
}
