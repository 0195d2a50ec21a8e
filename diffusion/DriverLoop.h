// The time bookkeeping and the channel loop that the drivers share.
#ifndef DIFFUSION_DRIVERLOOP_H
#define DIFFUSION_DRIVERLOOP_H

#include <cmath>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CTensor4D.h"

namespace diffusion_detail {

// Runs a driver over a total time T with the time-step member timeStep:
// ceilf(T / tau) steps, a T below the time step taking its place for the
// call. run(steps) is called with the member already holding the call's
// time step, and the member is restored afterwards. A count that is not a
// number or does not fit an int (T / tau infinite, not a number, or beyond
// 2^31 steps) cannot be run; such a call leaves the data and the member
// alone, like T == 0. Negative counts (tau negative and T above it) make no
// steps, as the truncated count would.
template <class Run>
void runDriver(float& timeStep, float T, Run run) {
  if (T == 0.0f) return;
  float saved = timeStep;
  float tau = T < timeStep ? T : timeStep;
  float count = std::ceil(T / tau);
  if (!(count >= 1.0f && count < 2147483648.0f)) return;
  timeStep = tau;
  run(static_cast<int>(count));
  timeStep = saved;
}

// Steps every channel of u in turn: copies it into `channel`, calls
// step(channel) and copies it back.
template <class Step>
void forEachChannel(CTensor<float>& u, CMatrix<float>& channel, Step step) {
  for (int z = 0; z < u.zSize(); z++) {
    u.getMatrix(channel, z);
    step(channel);
    u.putMatrix(channel, z);
  }
}

template <class Step>
void forEachChannel(CTensor4D<float>& u, CTensor<float>& channel, Step step) {
  for (int w = 0; w < u.wSize(); w++) {
    u.getTensor3D(channel, w, 3);
    step(channel);
    u.putTensor3D(channel, w, 3);
  }
}

}  // namespace diffusion_detail

#endif
