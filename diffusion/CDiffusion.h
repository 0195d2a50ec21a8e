// Nonlinear diffusion filters over the numeric arrays: a plain record of
// parameters whose members build diffusivities from data and advance
// isotropic diffusion by explicit, semi-implicit (additive operator
// splitting) or two-pixel steps, and regularise data variationally.
//
// Diffusivities come in two kinds, chosen by mPresmoothing:
//  - between-pixel (mPresmoothing == 0): one array per spatial axis, the
//    element at a pixel weighting the link to its successor along that axis;
//    the last element along the array's own axis belongs to no link and is
//    never read by a step;
//  - pixel-centred (mPresmoothing >= 1): one value per pixel from binomially
//    presmoothed derivatives; a link weighs the sum of its two pixels' values.
// Callers size every diffusivity array at the data's spatial size; nothing
// here resizes one. Steps change the data in place.
#ifndef DIFFUSION_CDIFFUSION_H
#define DIFFUSION_CDIFFUSION_H

#include "diffusion/TridiagonalSolve.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CTensor4D.h"
#include "numeric/CVector.h"

class CDiffusion {
public:
  CDiffusion();

  // Diffusivity g of the squared gradient magnitude s2 for the given type
  // (0 to 8, any other value gives 1); factor is 1 / (mContrast * mContrast)
  // formed in float by the caller. Reads mEpsilon and mExponent.
  float diffusivity(int type, float s2, float factor) const;

  // Derivatives with binomial presmoothing of order 2 * mPresmoothing along
  // each axis; the results must have the data's size.
  void presmoothedDerivative(const CVector<float>& u, CVector<float>& d) const;
  void presmoothedDerivative(const CMatrix<float>& u, CMatrix<float>& dx, CMatrix<float>& dy) const;
  void presmoothedDerivative(const CTensor<float>& u, CTensor<float>& dx, CTensor<float>& dy,
                             CTensor<float>& dz) const;

  // Isotropic diffusivity builders. A form with one result array builds
  // pixel-centred values, a form with one array per axis between-pixel
  // values; the vector form follows mPresmoothing. Multichannel forms (z, or
  // w for the four-dimensional data, is the channel) sum the squared
  // derivatives over all channels before applying g.
  void isotropicDiffVector(const CVector<float>& u, CVector<float>& g) const;
  void isotropicDiffMatrix(const CMatrix<float>& u, CMatrix<float>& g) const;
  void isotropicDiffMatrix(const CMatrix<float>& u, CMatrix<float>& gx, CMatrix<float>& gy) const;
  void isotropicDiffTensor(const CTensor<float>& u, CTensor<float>& g) const;
  void isotropicDiffTensor(const CTensor<float>& u, CTensor<float>& gx, CTensor<float>& gy,
                           CTensor<float>& gz) const;
  void isotropicDiffMatrixMultiChannel(const CTensor<float>& u, CMatrix<float>& g) const;
  void isotropicDiffMatrixMultiChannel(const CTensor<float>& u, CMatrix<float>& gx, CMatrix<float>& gy) const;
  void isotropicDiffTensorMultiChannel(const CTensor4D<float>& u, CTensor<float>& g) const;
  void isotropicDiffTensorMultiChannel(const CTensor4D<float>& u, CTensor<float>& gx, CTensor<float>& gy,
                                       CTensor<float>& gz) const;

  // One semi-implicit step of time mTimeStep1D / 2D / 3D with the
  // diffusivities held fixed. The arrays are read as pixel-centred when
  // mPresmoothing >= 1 (then the drivers pass the same array for every axis).
  void isotropicDiffuseSemiImplicit(CVector<float>& u, const CVector<float>& g) const;
  void isotropicDiffuseSemiImplicit(CMatrix<float>& u, const CMatrix<float>& gx, const CMatrix<float>& gy) const;
  void isotropicDiffuseSemiImplicit(CTensor<float>& u, const CTensor<float>& gx, const CTensor<float>& gy,
                                    const CTensor<float>& gz) const;

  // Semi-implicit diffusion over a total time T: ceilf(T / tau) steps, the
  // diffusivities rebuilt from the current data before each. A T below the
  // time step becomes the time step for the call; the member is restored on
  // return.
  void isotropicDiffusionSemiImplicit(CVector<float>& u, float T);
  void isotropicDiffusionSemiImplicit(CMatrix<float>& u, float T);
  void isotropicDiffusionSemiImplicit(CTensor<float>& u, float T);
  void isotropicDiffusionMultiChannelSemiImplicit(CTensor<float>& u, float T);
  void isotropicDiffusionMultiChannelSemiImplicit(CTensor4D<float>& u, float T);

  // One explicit step of time mTimeStep1D / 2D / 3D: every pixel gains the
  // weighted fluxes from its neighbours inside the data, all taken from the
  // data before the step. The vector step reads g by mPresmoothing; the
  // matrix step with one array and the volume step read it as pixel-centred,
  // the matrix step with gx and gy as between-pixel. Diffusivity arrays of
  // another shape than u throw ETensorIncompatibleSize (vectors as x-sizes,
  // matrices) or ETensor4DIncompatibleSize (volumes).
  void isotropicDiffuse(CVector<float>& u, const CVector<float>& g) const;
  void isotropicDiffuse(CMatrix<float>& u, const CMatrix<float>& g) const;
  void isotropicDiffuse(CMatrix<float>& u, const CMatrix<float>& gx, const CMatrix<float>& gy) const;
  void isotropicDiffuse(CTensor<float>& u, const CTensor<float>& g) const;

  // Explicit diffusion over a total time T, with the time bookkeeping of the
  // semi-implicit drivers. The volume drivers build pixel-centred
  // diffusivities whatever mPresmoothing says.
  void isotropicDiffusion(CVector<float>& u, float T);
  void isotropicDiffusion(CMatrix<float>& u, float T);
  void isotropicDiffusion(CTensor<float>& u, float T);
  void isotropicDiffusionMultiChannel(CTensor<float>& u, float T);
  void isotropicDiffusionMultiChannel(CTensor4D<float>& u, float T);

  // Regularisation: u becomes the solution of u - f = alpha * A(u) u, A the
  // isotropic diffusion operator with the diffusivities of an earlier
  // iterate. The vector form solves the linear system directly at every
  // iteration (pixel-centred or between-pixel by mPresmoothing); the matrix
  // form makes relaxed Gauss-Seidel sweeps with relaxation factor omega and
  // between-pixel diffusivities renewed before every fifth sweep. u first
  // becomes f, whatever its size; alpha == 0 returns f.
  void regularization(const CVector<float>& f, CVector<float>& u, float alpha, int iterations) const;
  void regularization(const CMatrix<float>& f, CMatrix<float>& u, float alpha, int iterations,
                      float omega) const;

  // Two-pixel pair gradients: for every pair (a, a + 1) along the axis whose
  // first pixel has the given parity (0 or 1; anything else throws
  // std::invalid_argument), the squared gradient at the pair's middle goes
  // into g at a. The single-channel forms with cross differences leave the
  // first cross difference in every other element (and throw
  // EFilterIncompatibleSize for a g of another size); the multichannel forms
  // sum the channels and leave 0 there.
  void twoPixelGrad(const CVector<float>& u, CVector<float>& g, int parity) const;
  void twoPixelGradX(const CMatrix<float>& u, CMatrix<float>& g, int parity) const;
  void twoPixelGradY(const CMatrix<float>& u, CMatrix<float>& g, int parity) const;
  void twoPixelGradX(const CTensor<float>& u, CTensor<float>& g, int parity) const;
  void twoPixelGradY(const CTensor<float>& u, CTensor<float>& g, int parity) const;
  void twoPixelGradZ(const CTensor<float>& u, CTensor<float>& g, int parity) const;
  void twoPixelGradXMultiChannel(const CTensor<float>& u, CMatrix<float>& g, int parity) const;
  void twoPixelGradYMultiChannel(const CTensor<float>& u, CMatrix<float>& g, int parity) const;
  void twoPixelGradXMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int parity) const;
  void twoPixelGradYMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int parity) const;
  void twoPixelGradZMultiChannel(const CTensor4D<float>& u, CTensor<float>& g, int parity) const;

  // Two-pixel pair updates with the gradients of the matching parity: each
  // pair moves towards its mean by min(tau * g, 0.5) of its difference.
  // Left/Right: pairs along x of parity 0/1 (the only axis of a vector),
  // Up/Down along y, Inner/Outer along z.
  void twoPixelDiffuseLeft(CVector<float>& u, const CVector<float>& g) const;
  void twoPixelDiffuseRight(CVector<float>& u, const CVector<float>& g) const;
  void twoPixelDiffuseLeft(CMatrix<float>& u, const CMatrix<float>& g) const;
  void twoPixelDiffuseRight(CMatrix<float>& u, const CMatrix<float>& g) const;
  void twoPixelDiffuseUp(CMatrix<float>& u, const CMatrix<float>& g) const;
  void twoPixelDiffuseDown(CMatrix<float>& u, const CMatrix<float>& g) const;
  void twoPixelDiffuseLeft(CTensor<float>& u, const CTensor<float>& g) const;
  void twoPixelDiffuseRight(CTensor<float>& u, const CTensor<float>& g) const;
  void twoPixelDiffuseUp(CTensor<float>& u, const CTensor<float>& g) const;
  void twoPixelDiffuseDown(CTensor<float>& u, const CTensor<float>& g) const;
  void twoPixelDiffuseInner(CTensor<float>& u, const CTensor<float>& g) const;
  void twoPixelDiffuseOuter(CTensor<float>& u, const CTensor<float>& g) const;

  // Two-pixel diffusion over a total time T: T / tau steps, truncated, the
  // time-step member left as it is (a T below it makes no step).
  void twoPixelFlow(CVector<float>& u, float T) const;
  void twoPixelFlow(CMatrix<float>& u, float T) const;
  void twoPixelFlow(CTensor<float>& u, float T) const;
  void twoPixelFlowMultiChannel(CTensor<float>& u, float T) const;
  void twoPixelFlowMultiChannel(CTensor4D<float>& u, float T) const;

  // Anisotropic diffusion tensors, one symmetric matrix per pixel; the
  // outputs must have the data's spatial size. The 2-D tensor [[a, b], [b, c]]
  // carries no time step. The 3-D components (xx, yy, zz, xy, xz, yz) come
  // out scaled for the 3-D step: diagonal by 0.5 * mTimeStep3D, off-diagonal
  // by 0.25 * mTimeStep3D. The single-channel image gets g across the
  // gradient and 1 along it; the multichannel image takes the eigenvectors of
  // its structure tensor, smoothed at the integration scale rho when rho > 0.
  void anisotropicDiffMatrix(const CMatrix<float>& u, CMatrix<float>& a, CMatrix<float>& b, CMatrix<float>& c) const;
  void anisotropicDiffMatrixMultiChannel(const CTensor<float>& u, CMatrix<float>& a, CMatrix<float>& b,
                                         CMatrix<float>& c, float rho) const;
  void anisotropicDiffTensor(const CTensor<float>& u, CTensor<float>& xx, CTensor<float>& yy, CTensor<float>& zz,
                             CTensor<float>& xy, CTensor<float>& xz, CTensor<float>& yz) const;
  void anisotropicDiffTensorMultiChannel(const CTensor4D<float>& u, CTensor<float>& xx, CTensor<float>& yy,
                                         CTensor<float>& zz, CTensor<float>& xy, CTensor<float>& xz,
                                         CTensor<float>& yz) const;

  // One explicit anisotropic step: the 2-D nine-point stencil with time
  // step mTimeStep2D, the enhanced 2-D stencil whose diagonal weights are
  // never negative, and the 3-D stencil over tensors that already hold the
  // time step (there is no enhanced 3-D stencil: that form is the plain one).
  void anisotropicDiffuse(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                          const CMatrix<float>& c) const;
  void anisotropicEnhancedDiffuse(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                                  const CMatrix<float>& c) const;
  void anisotropicDiffuse(CTensor<float>& u, const CTensor<float>& xx, const CTensor<float>& yy,
                          const CTensor<float>& zz, const CTensor<float>& xy, const CTensor<float>& xz,
                          const CTensor<float>& yz) const;
  void anisotropicEnhancedDiffuse(CTensor<float>& u, const CTensor<float>& xx, const CTensor<float>& yy,
                                  const CTensor<float>& zz, const CTensor<float>& xy, const CTensor<float>& xz,
                                  const CTensor<float>& yz) const;
  // Explicit anisotropic diffusion over a total time T, the tensor rebuilt
  // from the current data before each step; mEnhancedScheme picks the 2-D
  // stencil. rho is the integration scale of the multichannel 2-D tensor.
  void anisotropicDiffusion(CMatrix<float>& u, float T);
  void anisotropicDiffusion(CTensor<float>& u, float T);
  void anisotropicDiffusionMultiChannel(CTensor<float>& u, float T, float rho);
  void anisotropicDiffusionMultiChannel(CTensor4D<float>& u, float T);

  // One semi-implicit anisotropic step with time step mTimeStep2D: the
  // tensor split into diffusions along rows, columns, main diagonals and
  // anti-diagonals, each solved implicitly from the data before the step,
  // and the four solutions averaged. The drivers rebuild the tensor before
  // every step; the multichannel one uses no integration smoothing.
  void anisotropicDiffuseSemiImplicit(CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                                      const CMatrix<float>& c) const;
  void anisotropicDiffusionSemiImplicit(CMatrix<float>& u, float T);
  void anisotropicDiffusionMultiChannelSemiImplicit(CTensor<float>& u, float T);

  float mTimeStep1D;      // time step of the CVector steps
  float mTimeStep2D;      // time step of the CMatrix steps, also per channel
  float mTimeStep3D;      // time step of the CTensor steps, also per channel
  float mContrast;        // lambda; types 1 to 4 receive 1 / lambda^2
  float mEpsilon;         // epsilon of types 5, 7 and 8 (they use epsilon^2)
  float mExponent;        // exponent p of types 5 and 6
  int mPresmoothing;      // 0: between-pixel diffusivities; r >= 1: pixel-centred, presmoothing order 2r
  int mDiffusivity;       // diffusivity type
  bool mLimitAnisotropy;  // limits the anisotropy of the 2-D diffusion tensors
  bool mEnhancedScheme;   // enhanced stencil of the 2-D explicit anisotropic drivers

  // Diffusivities at the pixels (presmoothing), not between them.
  bool pixelCentred() const { return mPresmoothing >= 1; }

private:
  // 1 / (mContrast * mContrast) in float, once per call.
  float contrastFactor() const;
  // The step count of the two-pixel drivers: T / tau truncated, 0 when the
  // quotient is below 1, not a number or beyond an int.
  static int twoPixelSteps(float T, float tau);
  // Pair updates with the given parity, along axis 0, 1 or 2 of a matrix or
  // a volume.
  void pairUpdate(CVector<float>& u, const CVector<float>& g, int parity) const;
  void pairUpdate(CMatrix<float>& u, const CMatrix<float>& g, int axis, int parity) const;
  void pairUpdate(CTensor<float>& u, const CTensor<float>& g, int axis, int parity) const;
  // Throw the array classes' size errors when an array indexed at the
  // data's pixels has another spatial shape than the data.
  static void checkShape(const CVector<float>& array, const CVector<float>& data);
  static void checkShape(const CMatrix<float>& array, const CMatrix<float>& data);
  static void checkShape(const CMatrix<float>& array, const CTensor<float>& data);
  static void checkShape(const CTensor<float>& array, const CTensor<float>& data);
  static void checkShape(const CTensor<float>& array, const CTensor4D<float>& data);
};

// The two-dimensional semi-implicit step for diffusivities and a time step
// that stay the same over many steps and planes, as the local flow
// variation runs it (four planes, twenty steps, one set of diffusivities):
// both tridiagonal systems are eliminated once, here, and a step only
// substitutes. Every plane gets the bits of
// CDiffusion::isotropicDiffuseSemiImplicit(plane, gx, gy) with the
// diffusion's members as they were at construction.
class CSemiImplicitPlaneSteps {
public:
  CSemiImplicitPlaneSteps(const CDiffusion& diffusion, const CMatrix<float>& gx, const CMatrix<float>& gy);
  // One step of each of `count` planes of the diffusivities' size, in place.
  void step(float* const* planes, int count);

private:
  int mX, mY;
  diffusion_detail::Bands mRows, mColumns;  // the x and the y pass, factored
  CVector<float> mSums;     // per plane of a group, the sum of its two passes' solutions
  CVector<float> mForward;  // per plane of a group, the forward-eliminated values of a pass
};

#endif
