// The isotropic drivers that the explicit and the semi-implicit scheme share:
// before every step the diffusivities are rebuilt from the current data, and
// the scheme's step advances the data with them held fixed. The step is
// called as step(u, g) with the line's diffusivities and with pixel-centred
// ones, as step(u, gx, gy) with between-pixel ones. The volume drivers are
// each scheme's own: the explicit volume step has no between-pixel form.
#ifndef DIFFUSION_ISOTROPICDRIVER_H
#define DIFFUSION_ISOTROPICDRIVER_H

#include "diffusion/CDiffusion.h"
#include "diffusion/DriverLoop.h"

namespace diffusion_detail {

// The line driver; between-pixel diffusivities leave the link-less last
// element at 0.
template <class Step>
void isotropicDriver(CDiffusion& d, CVector<float>& u, float T, Step step) {
  runDriver(d.mTimeStep1D, T, [&](int steps) {
    CVector<float> g(u.size());
    g.fill(0.0f);
    for (int s = 0; s < steps; s++) {
      d.isotropicDiffVector(u, g);
      step(u, g);
    }
  });
}

template <class Step>
void isotropicDriver(CDiffusion& d, CMatrix<float>& u, float T, bool centred, Step step) {
  runDriver(d.mTimeStep2D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize();
    if (centred) {
      CMatrix<float> g(X, Y);
      for (int s = 0; s < steps; s++) {
        d.isotropicDiffMatrix(u, g);
        step(u, g);
      }
    } else {
      // The link-less last column of gx and last row of gy stay 0.
      CMatrix<float> gx(X, Y, 0.0f), gy(X, Y, 0.0f);
      for (int s = 0; s < steps; s++) {
        d.isotropicDiffMatrix(u, gx, gy);
        step(u, gx, gy);
      }
    }
  });
}

// The image driver: every channel stepped with the diffusivities of all
// channels.
template <class Step>
void isotropicDriverMultiChannel(CDiffusion& d, CTensor<float>& u, float T, bool centred, Step step) {
  runDriver(d.mTimeStep2D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize();
    // The channel being stepped.
    CMatrix<float> channel(X, Y);
    if (centred) {
      CMatrix<float> g(X, Y);
      for (int s = 0; s < steps; s++) {
        d.isotropicDiffMatrixMultiChannel(u, g);
        forEachChannel(u, channel, [&](CMatrix<float>& c) { step(c, g); });
      }
    } else {
      // The builder writes every element, the link-less ones included.
      CMatrix<float> gx(X, Y), gy(X, Y);
      for (int s = 0; s < steps; s++) {
        d.isotropicDiffMatrixMultiChannel(u, gx, gy);
        forEachChannel(u, channel, [&](CMatrix<float>& c) { step(c, gx, gy); });
      }
    }
  });
}

}  // namespace diffusion_detail

#endif
