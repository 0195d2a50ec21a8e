// The 2-D anisotropic drivers that the explicit and the semi-implicit scheme
// share: before every step the diffusion tensor is rebuilt from the current
// data, and the scheme's step(u, a, b, c) advances the data with it.
#ifndef DIFFUSION_ANISOTROPICDRIVER_H
#define DIFFUSION_ANISOTROPICDRIVER_H

#include "diffusion/CDiffusion.h"
#include "diffusion/DriverLoop.h"

namespace diffusion_detail {

template <class Step>
void anisotropicDriver(CDiffusion& d, CMatrix<float>& u, float T, Step step) {
  runDriver(d.mTimeStep2D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize();
    // Diffusion tensor of the current data.
    CMatrix<float> a(X, Y), b(X, Y), c(X, Y);
    for (int s = 0; s < steps; s++) {
      d.anisotropicDiffMatrix(u, a, b, c);
      step(u, a, b, c);
    }
  });
}

// Every channel of a step is diffused with the one tensor built, at the
// integration scale rho, from all channels as they stood at its start.
template <class Step>
void anisotropicDriverMultiChannel(CDiffusion& d, CTensor<float>& u, float T, float rho, Step step) {
  runDriver(d.mTimeStep2D, T, [&](int steps) {
    int X = u.xSize(), Y = u.ySize();
    // Diffusion tensor of all channels, and one channel being stepped.
    CMatrix<float> a(X, Y), b(X, Y), c(X, Y), channel(X, Y);
    for (int s = 0; s < steps; s++) {
      d.anisotropicDiffMatrixMultiChannel(u, a, b, c, rho);
      forEachChannel(u, channel, [&](CMatrix<float>& v) { step(v, a, b, c); });
    }
  });
}

}  // namespace diffusion_detail

#endif
