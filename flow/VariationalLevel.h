// What the coarse-to-fine driver of COpticFlow (VariationalFlow.cpp) shares
// with its level solver of each instruction-set path (VariationalLevel.inc):
// the level's inputs and buffers, the plain form of each kernel, the steps
// whose bits every path's kernel gives, with which the tests compare each
// path, and the table of the path's kernels. Internal to flow/.
#ifndef FLOW_VARIATIONALLEVEL_H
#define FLOW_VARIATIONALLEVEL_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "flow/FlowWarp.h"
#include "flow/RobustDataTerm.h"
#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/LargeBlocks.h"
#include "numeric/NFilterKernels.h"

namespace NVariationalLevel {

// Row-major W x H planes of a level inside LevelBuffers::planes.
enum Plane {
  DX,
  DY,                            // link weights to the right and downward neighbour
  SW, SU, SV,                    // matching sums
  DU, DV,                        // row-major copy of the increment
  PLANE_COUNT
};

// Makes a buffer of the level solver n elements long. Its content need not
// survive a level. The buffers are reserved once for the largest level
// (see Kernels::reserve), so that the levels in between neither reallocate
// nor copy: a big buffer freed and taken again level after level leaves
// the heap ever larger.
template <class Buffer>
void ensureLength(Buffer& buffer, std::size_t n) {
  if (buffer.capacity() < n) {
    Buffer().swap(buffer);
    buffer.reserve(n);
  }
  buffer.resize(n);
}

// A work buffer of the solver: from the large-block pool, and left
// unfilled on resize, as every element is written before it is read.
template <class T>
using WorkBuffer = std::vector<T, NLargeBlocks::BufferAllocator<T>>;

// Buffers of the level solver, kept across the levels and passes of one
// driver call.
struct LevelBuffers {
  WorkBuffer<float> planes;  // the row-major planes of one level, see Plane
  WorkBuffer<float> tensorBand;  // a band of rows of the twelve tensor planes J11 ... K23
  NRobustDataTerm::Scratch derivatives;  // one channel's derivative rows for a band
  std::vector<float> weightRows;  // rows of the flow plus its increment, for the smoothness weights
  // The sweeps' cells and their state, whose layout is the path's: made by
  // the path's kernels, which alone know its type (`sweepOf` names them).
  std::shared_ptr<void> sweep;
  const void* sweepOf = nullptr;
};

// One level's inputs, all W x H row-major: the first image's channels, the
// warped second image's channels, the data-term mask, the match layers and
// the optional confidence.
struct LevelInput {
  int w = 0, h = 0;
  std::vector<const float*> first;
  std::vector<const float*> second;
  const float* mask = nullptr;
  std::vector<const float*> matchU, matchV, matchWeight;
  const float* confidence = nullptr;
};

// The weights and iteration counts of a level's solve.
struct LevelSettings {
  float alpha, beta, gamma, epsilon;
  int outerIterations, sorIterations;
  float omega, delta;
};

// ---------------------------------------------------------------------------
// The plain forms: the level pixel by pixel, in lexicographic order, every
// float sum in its written order and the double steps in double.

// The central derivative at a pixel between its neighbours `before` and
// `after` (the mirrored ones at a line's ends), as NFilter's correlation
// with CDerivative(3) forms it: the taps times the samples added to +0 in
// order, the zero middle tap too (0 * inf is NaN, and +0 + -0 is +0).
template <class V>
NLANES_INLINE V centralDerivative(const float* tap, V before, V at, V after) {
  return ((NLanes::broadcast(0.0f, at) + NLanes::broadcast(tap[0], at) * before) +
          NLanes::broadcast(tap[1], at) * at) +
         NLanes::broadcast(tap[2], at) * after;
}

// The plain form of Kernels::smoothnessWeights (COpticFlow::diffusivity):
// the weight dx of the link of each pixel to its right neighbour and dy of
// that to its downward one, from u + du and v + dv. Each link sums over the
// two components, from +0, the squares of the difference across it and of
// the mean of its two ends' derivatives along it; a link that leaves the
// level sums nothing. The weight is the robust weight of that sum (with the
// confidence c, of the sum + epsilon c^2 and numerator 2).
inline void smoothnessWeightsPlain(const float* flowU, const float* flowV, const float* du, const float* dv, int w,
                                   int h, float* dx, float* dy, const float* confidence, float epsilon) {
  using NFilter::detail::mirror;
  const CDerivative<float> central(3);
  const float* tap = central.data();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<float> f(2 * n);  // u + du, then v + dv
  for (std::size_t i = 0; i < n; i++) {
    f[i] = flowU[i] + du[i];
    f[n + i] = flowV[i] + dv[i];
  }
  auto at = [&](int c, int x, int y) { return f[c * n + x + static_cast<std::size_t>(w) * y]; };
  auto alongX = [&](int c, int x, int y) {
    return centralDerivative(tap, at(c, mirror(x - 1, w), y), at(c, x, y), at(c, mirror(x + 1, w), y));
  };
  auto alongY = [&](int c, int x, int y) {
    return centralDerivative(tap, at(c, x, mirror(y - 1, h)), at(c, x, y), at(c, x, mirror(y + 1, h)));
  };
  auto weight = [&](std::size_t i, float sum) {
    if (confidence == nullptr) return NRobustDataTerm::robustWeight(1.0, sum);
    const float c = confidence[i];
    return NRobustDataTerm::robustWeight(2.0, sum + epsilon * (c * c));
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float right = 0.0f, down = 0.0f;
      for (int c = 0; c < 2; c++) {
        if (x + 1 < w) {
          const float across = at(c, x + 1, y) - at(c, x, y);
          const float along = (alongY(c, x, y) + alongY(c, x + 1, y)) * 0.5f;
          right = right + (across * across + along * along);
        }
        if (y + 1 < h) {
          const float along = (alongX(c, x, y) + alongX(c, x, y + 1)) * 0.5f;
          const float across = at(c, x, y + 1) - at(c, x, y);
          down = down + (along * along + across * across);
        }
      }
      const std::size_t i = x + static_cast<std::size_t>(w) * y;
      dx[i] = weight(i, right);
      dy[i] = weight(i, down);
    }
}

// Pixel (x, y) of the backward warp of the second image by the flow (u, v),
// bilinear, into the warped planes (channel c at warped + c n) and the
// mask: where the moved position leaves the image (NFlowWarp::land), mask 0
// and the first image's value, so that it has no temporal difference. endX
// and endY from NFlowWarp::insideEnd.
inline void warpPixel(int x, int y, int w, std::size_t n, float endX, float endY,
                      const std::vector<const float*>& first, const std::vector<const float*>& second,
                      const float* u, const float* v, float* warped, float* mask) {
  const int i = x + w * y;
  NFlowWarp::Landing p;
  if (NFlowWarp::land(x, y, u[i], v[i], w, endX, endY, p)) {
    mask[i] = 1.0f;
    for (std::size_t c = 0; c < first.size(); c++) warped[i + n * c] = NFlowWarp::bilinear(second[c], w, p);
  } else {
    mask[i] = 0.0f;
    for (std::size_t c = 0; c < first.size(); c++) warped[i + n * c] = first[c][i];
  }
}

// The plain form of Kernels::warpSecondImage: every pixel by itself.
inline void warpSecondImagePlain(int w, int h, const std::vector<const float*>& first,
                                 const std::vector<const float*>& second, const float* u, const float* v,
                                 float* warped, float* mask) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  const float endX = NFlowWarp::insideEnd(w), endY = NFlowWarp::insideEnd(h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) warpPixel(x, y, w, n, endX, endY, first, second, u, v, warped, mask);
}

// The plain form of Kernels::solveLevel: the increment (du, dv) of the flow
// from +0 by outer iterations of SOR sweeps, added to the flow at the end.
// The data tensors J and K of the channels (NRobustDataTerm::addChannel)
// are taken times the mask once. Each outer iteration forms, from the
// increment it starts with, the smoothness weights, the robust data weights
// wD = robustWeight(delta / alpha, residual of J) and wG (gamma / alpha, of
// K) and the matching sums (NRobustDataTerm::addMatchingSums); then each
// sweep updates the pixels in lexicographic order, du from the neighbours'
// current increments and dv from the new du:
//   du = (1 - omega) du + omega / (((wD J11 + ns) + wG K11) + sw)
//        * (((nu - wD (J12 dv + J13)) - wG (K12 dv + K13)) - su)
// with ns the sum of the link weights and nu that of each link weight times
// the neighbour's increment plus the difference of the entering flow
// across the link, neighbours in the order left, up, right, down, each sum
// from +0; a neighbour outside the level adds link weight 0 and difference
// 0 (which leaves the sums as they are).
inline void solveLevelPlain(const LevelInput& in, float* flow, const LevelSettings& s) {
  using namespace NRobustDataTerm;
  const int w = in.w, h = in.h;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<float> tensors(TENSOR_PLANES * n, 0.0f);
  float* t[TENSOR_PLANES];
  for (int k = 0; k < TENSOR_PLANES; k++) t[k] = tensors.data() + k * n;
  Scratch scratch;
  for (std::size_t k = 0; k < in.first.size(); k++)
    addChannelRows(in.first[k], w, h, in.second[k], 0, h, t, scratch, k == 0);
  for (int k = 0; k < TENSOR_PLANES; k++)
    for (std::size_t i = 0; i < n; i++) t[k][i] = t[k][i] * in.mask[i];

  const float* u = flow;
  const float* v = flow + n;
  std::vector<float> du(n, 0.0f), dv(n, 0.0f), dx(n), dy(n), wD(n), wG(n), sw(n), su(n), sv(n);
  const float invAlpha = 1.0f / s.alpha;
  const float deltaInvAlpha = s.delta * invAlpha, gammaInvAlpha = s.gamma * invAlpha;
  const float betaInvAlpha = s.beta * invAlpha, oneMinusOmega = 1.0f - s.omega;
  for (int outer = 0; outer < s.outerIterations; outer++) {
    smoothnessWeightsPlain(u, v, du.data(), dv.data(), w, h, dx.data(), dy.data(), in.confidence, s.epsilon);
    for (std::size_t i = 0; i < n; i++) {
      const float a = du[i], b = dv[i];
      wD[i] = robustWeight(deltaInvAlpha, residual(t[J11][i] * (a * a) + t[J22][i] * (b * b) + t[J33][i],
                                                   t[J12][i] * a * b + t[J13][i] * a + t[J23][i] * b));
      wG[i] = robustWeight(gammaInvAlpha, residual(t[K11][i] * (a * a) + t[K22][i] * (b * b) + t[K33][i],
                                                   t[K12][i] * a * b + t[K13][i] * a + t[K23][i] * b));
    }
    std::fill(sw.begin(), sw.end(), 0.0f);
    std::fill(su.begin(), su.end(), 0.0f);
    std::fill(sv.begin(), sv.end(), 0.0f);
    addMatchingSums(static_cast<int>(n), u, v, du.data(), dv.data(), in.matchU, in.matchV, in.matchWeight,
                    betaInvAlpha, sw.data(), su.data(), sv.data());
    for (int sweep = 0; sweep < s.sorIterations; sweep++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const std::size_t i = x + static_cast<std::size_t>(w) * y;
          // The neighbours left, up, right and down: their link weights,
          // increments and entering flow differences.
          const bool has[4] = {x > 0, y > 0, x + 1 < w, y + 1 < h};
          const std::ptrdiff_t step[4] = {-1, -w, 1, w};
          const float link[4] = {has[0] ? dx[i - 1] : 0.0f, has[1] ? dy[i - w] : 0.0f, has[2] ? dx[i] : 0.0f,
                                 has[3] ? dy[i] : 0.0f};
          float nu = 0.0f, nv = 0.0f, ns = 0.0f;
          for (int k = 0; k < 4; k++) {
            const std::size_t j = i + step[k];
            const float incU = has[k] ? du[j] : 0.0f, diffU = has[k] ? u[j] - u[i] : 0.0f;
            const float incV = has[k] ? dv[j] : 0.0f, diffV = has[k] ? v[j] - v[i] : 0.0f;
            nu = nu + link[k] * (incU + diffU);
            nv = nv + link[k] * (incV + diffV);
            ns = ns + link[k];
          }
          const float u0 = du[i], v0 = dv[i];
          const float cu = s.omega / (((wD[i] * t[J11][i] + ns) + wG[i] * t[K11][i]) + sw[i]);
          const float cv = s.omega / (((wD[i] * t[J22][i] + ns) + wG[i] * t[K22][i]) + sw[i]);
          const float un = oneMinusOmega * u0 +
                           cu * (((nu - wD[i] * (t[J12][i] * v0 + t[J13][i])) - wG[i] * (t[K12][i] * v0 + t[K13][i])) -
                                 su[i]);
          const float vn = oneMinusOmega * v0 +
                           cv * (((nv - wD[i] * (t[J12][i] * un + t[J23][i])) - wG[i] * (t[K12][i] * un + t[K23][i])) -
                                 sv[i]);
          du[i] = un;
          dv[i] = vn;
        }
  }
  float* f = flow;
  for (std::size_t i = 0; i < n; i++) {
    f[i] = f[i] + du[i];
    f[n + i] = f[n + i] + dv[i];
  }
}

// ---------------------------------------------------------------------------
// The table.

struct Kernels {
  // Makes the path's sweep in `buffers`, reserved for levels up to w x h
  // (no plain form: the plain forms make their buffers as they go).
  void (*reserve)(LevelBuffers& buffers, int w, int h);
  // Solves one level: the increment of `flow` (u, then v, W x H each) from
  // the level's inputs, added to it at the end.
  void (*solveLevel)(const LevelInput& in, float* flow, const LevelSettings& s, LevelBuffers& buffers);
  // The backward warp of the second image by the flow (u, v) into `warped`
  // (channel c at warped + c W H) and its mask, see VariationalLevel.inc.
  void (*warpSecondImage)(int w, int h, const std::vector<const float*>& first,
                          const std::vector<const float*>& second, const float* u, const float* v, float* warped,
                          float* mask);
  // The smoothness weights dx and dy of the links to the right and the
  // downward neighbour from u + du and v + dv (COpticFlow::diffusivity).
  void (*smoothnessWeights)(const float* flowU, const float* flowV, const float* du, const float* dv, int w, int h,
                            float* dx, float* dy, const float* confidence, float epsilon, std::vector<float>& rows);
};

// The current path's table and the width of the lanes it was compiled
// with, its backend's (numeric/ForEachPath.inc), for the tests, which
// force each path.
const Kernels& kernels();
int kernelLanes();

// The backward warp of the second image by the flow (u, then v, W x H
// each) on the current path, Kernels::warpSecondImage.
void warpSecondImage(int w, int h, const std::vector<const float*>& first, const std::vector<const float*>& second,
                     const float* flow, float* warped, float* mask);

// Levels whose sweep cells take more bytes than this have their terms
// written past the caches (they would be evicted before the sweeps come
// anyway): 16 MB, levels of about 480 x 360 and more. Tests lower it to
// reach those stores on small levels.
inline std::size_t& streamStoreBytes() {
  static std::size_t bytes = std::size_t(16) << 20;
  return bytes;
}

}  // namespace NVariationalLevel

#endif
