// Nonlinear diffusion filters over the numeric arrays: a plain record of
// parameters whose members build diffusivities from data and advance
// isotropic diffusion by semi-implicit (additive operator splitting) steps.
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

private:
  // 1 / (mContrast * mContrast) in float, once per call.
  float contrastFactor() const;
  bool pixelCentred() const { return mPresmoothing >= 1; }
  // The first steps of every driver: returns the number of steps and, when
  // it is not 0, has stored the time step of the call into timeStep (T
  // itself when T is below it). The caller restores the member afterwards.
  static int startDriver(float& timeStep, float T);
};

#endif
