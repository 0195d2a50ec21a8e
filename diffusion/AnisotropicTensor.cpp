// Anisotropic diffusion tensors: a symmetric 2 x 2 matrix per pixel of an
// image, a symmetric 3 x 3 matrix per voxel of a volume. The eigenvectors
// follow the gradient (or the structure tensor of several channels); the
// eigenvalues go through the diffusivity, and that mapping is the whole of
// the anisotropy.
#include "diffusion/CDiffusion.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "numeric/NMath.h"

namespace {

// Ratio of the two eigenvalues that the limited 2-D tensors keep.
constexpr double kMaxAnisotropy = 5.8284;

// Per-voxel work of the 3-D builders, set up once per call: the scale of the
// components for the 3-D step, and M holding the summed gradient products on
// entry and the rebuilt tensor on exit.
struct Work3D {
  explicit Work3D(float tau) : diag(0.5f * tau), off(tau * 0.25f) {}
  float diag, off;  // scale of the diagonal and of the off-diagonal components
  CMatrix<float> M{3, 3};
  CVector<float> eigenvalues{3};
  CMatrix<float> V{3, 3};  // eigenvectors as rows
};

// Maps the eigenvalues of the gradient products through g and writes the
// rebuilt tensor, scaled for the 3-D step, at element i.
template <class G>
void scaledTensor3D(Work3D& w, float xx2, float yy2, float zz2, float xy2, float xz2, float yz2, G g, int i,
                    CTensor<float>& xx, CTensor<float>& yy, CTensor<float>& zz, CTensor<float>& xy, CTensor<float>& xz,
                    CTensor<float>& yz) {
  CMatrix<float>& M = w.M;
  M(0, 0) = xx2;
  M(1, 1) = yy2;
  M(2, 2) = zz2;
  M(0, 1) = M(1, 0) = xy2;
  M(0, 2) = M(2, 0) = xz2;
  M(1, 2) = M(2, 1) = yz2;
  NMath::PATransformation(M, w.eigenvalues, w.V, true);
  for (int k = 0; k < 3; k++) w.eigenvalues[k] = g(w.eigenvalues[k]);
  NMath::PABacktransformation(w.V, w.eigenvalues, M);
  xx[i] = w.diag * M(0, 0);
  yy[i] = w.diag * M(1, 1);
  zz[i] = w.diag * M(2, 2);
  xy[i] = w.off * M(0, 1);
  xz[i] = w.off * M(0, 2);
  yz[i] = w.off * M(1, 2);
}

// Integration smoothing of one structure-tensor component: a Gaussian mask
// up to rho = 2, three rounds of mirrored box means beyond.
void integrate(CMatrix<float>& component, float rho, CMatrix<float>& scratch) {
  if (!(rho > 0.0f)) return;
  if (rho <= 2.0f) {
    CSmooth<float> mask(rho, 3.0f);
    NFilter::filter(component, mask, 1);
    NFilter::filter(component, 1, mask);
    return;
  }
  // The width is truncated from the doubled rho in double; an even width is
  // passed on as it is (the matrix box filter leans its window one sample to
  // the right). Widths beyond the int range are held at its largest value.
  double doubled = 2.0 * static_cast<double>(rho);
  int width = doubled < 2147483647.0 ? static_cast<int>(doubled) : std::numeric_limits<int>::max();
  for (int round = 0; round < 3; round++) {
    NFilter::boxFilterX(component, scratch, width);
    NFilter::boxFilterY(scratch, component, width);
  }
}

}  // namespace

void CDiffusion::anisotropicDiffMatrix(const CMatrix<float>& u, CMatrix<float>& a, CMatrix<float>& b,
                                       CMatrix<float>& c) const {
  checkShape(a, u);
  checkShape(b, u);
  checkShape(c, u);
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize();
  // Presmoothed derivatives of u.
  CMatrix<float> dx(X, Y), dy(X, Y);
  presmoothedDerivative(u, dx, dy);
  int n = u.size();
  for (int i = 0; i < n; i++) {
    float s = dx[i] * dx[i] + dy[i] * dy[i];
    if (static_cast<double>(s) < 1e-35) {
      a[i] = 1.0f;
      b[i] = 0.0f;
      c[i] = 1.0f;
      continue;
    }
    // Closed form of the tensor with eigenvalue g across the gradient and 1
    // along the level line: J, K and I are the normalised gradient products.
    float q = 1.0f / s;
    float J = dx[i] * dx[i] * q;
    float K = dy[i] * dy[i] * q;
    float I = dx[i] * dy[i] * q;
    float g = diffusivity(mDiffusivity, s, factor);
    if (mLimitAnisotropy) {
      // The lower clamp is 0.17174524, not 1 / 5.8284: kept as the filter
      // has always used it.
      if (static_cast<double>(g) > kMaxAnisotropy) g = 5.8284f;
      else if (static_cast<double>(g) * kMaxAnisotropy < 1.0) g = 0.17174524f;
    }
    a[i] = g * J + K;
    b[i] = (g - 1.0f) * I;
    c[i] = g * K + J;
  }
}

void CDiffusion::anisotropicDiffMatrixMultiChannel(const CTensor<float>& u, CMatrix<float>& a, CMatrix<float>& b,
                                                   CMatrix<float>& c, float rho) const {
  checkShape(a, u);
  checkShape(b, u);
  checkShape(c, u);
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize();
  int n = X * Y;
  // One channel of u, its derivatives, and the box filters' intermediate.
  CMatrix<float> channel(X, Y), dx(X, Y), dy(X, Y);
  a.fill(0.0f);
  b.fill(0.0f);
  c.fill(0.0f);
  for (int z = 0; z < u.zSize(); z++) {
    u.getMatrix(channel, z);
    presmoothedDerivative(channel, dx, dy);
    for (int i = 0; i < n; i++) {
      a[i] = a[i] + dx[i] * dx[i];
      b[i] = b[i] + dx[i] * dy[i];
      c[i] = c[i] + dy[i] * dy[i];
    }
  }
  integrate(a, rho, channel);
  integrate(b, rho, channel);
  integrate(c, rho, channel);

  // Per-pixel work of the decomposition, allocated once per call.
  CMatrix<float> M(2, 2), V(2, 2);
  CVector<float> mu(2);
  for (int i = 0; i < n; i++) {
    M(0, 0) = a[i];
    M(1, 0) = M(0, 1) = b[i];
    M(1, 1) = c[i];
    NMath::PATransformation(M, mu, V, true);
    mu[0] = diffusivity(mDiffusivity, mu[0], factor);
    mu[1] = rho > 0.0f ? 1.0f : diffusivity(mDiffusivity, mu[1], factor);
    if (mLimitAnisotropy) {
      // Always rescaled to the ratio 5.8284, equal eigenvalues included; the
      // product of the two is kept.
      for (int k = 0; k < 2; k++)
        if (static_cast<double>(mu[k]) < 1e-4) mu[k] = 1e-4f;
      double ratio = static_cast<double>(mu[1]) / (static_cast<double>(mu[0]) * kMaxAnisotropy);
      float W = static_cast<float>(std::sqrt(ratio));
      mu[1] = mu[1] / W;
      mu[0] = W * mu[0];
    }
    NMath::PABacktransformation(V, mu, M);
    a[i] = M(0, 0);
    b[i] = M(0, 1);
    c[i] = M(1, 1);
  }
}

void CDiffusion::anisotropicDiffTensor(const CTensor<float>& u, CTensor<float>& xx, CTensor<float>& yy,
                                       CTensor<float>& zz, CTensor<float>& xy, CTensor<float>& xz,
                                       CTensor<float>& yz) const {
  for (const CTensor<float>* out : {&xx, &yy, &zz, &xy, &xz, &yz}) checkShape(*out, u);
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  // Presmoothed derivatives of u.
  CTensor<float> ux(X, Y, Z), uy(X, Y, Z), uz(X, Y, Z);
  presmoothedDerivative(u, ux, uy, uz);
  auto g = [&](float mu) { return diffusivity(mDiffusivity, mu, factor); };
  Work3D work(mTimeStep3D);
  int n = u.size();
  for (int i = 0; i < n; i++)
    scaledTensor3D(work, ux[i] * ux[i], uy[i] * uy[i], uz[i] * uz[i], ux[i] * uy[i], ux[i] * uz[i], uy[i] * uz[i], g,
                   i, xx, yy, zz, xy, xz, yz);
}

void CDiffusion::anisotropicDiffTensorMultiChannel(const CTensor4D<float>& u, CTensor<float>& xx, CTensor<float>& yy,
                                                   CTensor<float>& zz, CTensor<float>& xy, CTensor<float>& xz,
                                                   CTensor<float>& yz) const {
  for (const CTensor<float>* out : {&xx, &yy, &zz, &xy, &xz, &yz}) checkShape(*out, u);
  float factor = contrastFactor();
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  // One channel of u and its derivatives.
  CTensor<float> channel(X, Y, Z), ux(X, Y, Z), uy(X, Y, Z), uz(X, Y, Z);
  for (CTensor<float>* out : {&xx, &yy, &zz, &xy, &xz, &yz}) out->fill(0.0f);
  int n = X * Y * Z;
  for (int w = 0; w < u.wSize(); w++) {
    u.getTensor3D(channel, w, 3);
    presmoothedDerivative(channel, ux, uy, uz);
    for (int i = 0; i < n; i++) {
      xx[i] = xx[i] + ux[i] * ux[i];
      yy[i] = yy[i] + uy[i] * uy[i];
      zz[i] = zz[i] + uz[i] * uz[i];
      xy[i] = xy[i] + ux[i] * uy[i];
      xz[i] = xz[i] + ux[i] * uz[i];
      yz[i] = yz[i] + uy[i] * uz[i];
    }
  }
  auto g = [&](float mu) { return diffusivity(mDiffusivity, mu, factor); };
  Work3D work(mTimeStep3D);
  for (int i = 0; i < n; i++)
    scaledTensor3D(work, xx[i], yy[i], zz[i], xy[i], xz[i], yz[i], g, i, xx, yy, zz, xy, xz, yz);
}
