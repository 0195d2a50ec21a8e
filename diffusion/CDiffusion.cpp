// The parameter record and the diffusivity functions.
#include "diffusion/CDiffusion.h"

#include <cmath>

CDiffusion::CDiffusion()
    : mTimeStep1D(1.0f),
      mTimeStep2D(1.0f),
      mTimeStep3D(1.0f),
      mContrast(4.0f),
      mEpsilon(0.001f),
      mExponent(-0.5f),
      mPresmoothing(0),
      mDiffusivity(7),
      mLimitAnisotropy(false),
      mEnhancedScheme(false) {}

// Which steps run in float and which in double is part of the results: the
// products with the factor and the sums with epsilon^2 stay in float, roots,
// powers and exponentials are taken in double and rounded once.
float CDiffusion::diffusivity(int type, float s2, float factor) const {
  switch (type) {
    case 0:
      return 1.0f;
    case 1: {
      float sf = s2 * factor;
      return static_cast<float>(1.0 / std::sqrt(1.0 + static_cast<double>(sf)));
    }
    case 2: {
      float sf = s2 * factor;
      return static_cast<float>(1.0 / (1.0 + static_cast<double>(sf)));
    }
    case 3: {
      float minusSf = -s2 * factor;
      return static_cast<float>(std::exp(static_cast<double>(minusSf)));
    }
    case 4: {
      if (s2 <= 0.0f) return 1.0f;
      float sf = s2 * factor;
      return static_cast<float>(1.0 - std::exp(-3.31488 * std::pow(static_cast<double>(sf), -4.0)));
    }
    case 5: {
      float a = mEpsilon * mEpsilon + s2;
      return static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(mExponent)));
    }
    case 6:
      if (s2 <= 0.0f) return 0.0f;
      return static_cast<float>(std::pow(static_cast<double>(s2), static_cast<double>(mExponent)));
    case 7: {
      float a = mEpsilon * mEpsilon + s2;
      return static_cast<float>(1.0 / std::sqrt(static_cast<double>(a)));
    }
    case 8:
      return 1.0f / (mEpsilon * mEpsilon + s2);
    default:
      return 1.0f;
  }
}

float CDiffusion::contrastFactor() const { return 1.0f / (mContrast * mContrast); }
