// A plain reference of the per-frame point tracking, written step by step
// from its definition: frame preparation, the corner strength the seeding
// and the structure test read, the distance to live trajectories (by brute
// force), the seeding tests, the four stop tests pixel by pixel and the
// advance along the forward flow, with the local flow variation of
// FlowVariationReference. Every float operation in its written order, the
// double steps in double; only the array templates, the correlation, the
// recursive Gaussian and the CIELab conversion of the numeric foundation are
// borrowed. The reference also says why each trajectory stopped and why
// grid points were not seeded, so that a test can show that its fixture
// reaches every branch.
#ifndef TESTS_SEGMENTATION_TRACKINGREFERENCE_H
#define TESTS_SEGMENTATION_TRACKINGREFERENCE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/NFilter.h"
#include "tests/flow/CornerReference.h"
#include "tests/segmentation/FlowVariationReference.h"

namespace TrackingReference {

// Why a trajectory stopped: one of the four tests of the stop mask at its
// rounded pixel, or its new position rounding outside the frame.
enum Stop { kLive, kLeavesFrame, kMismatch, kMotionBoundary, kWeakStructure, kOutside, kStopKinds };

// Why a grid point was not seeded.
enum Skip { kNearTrajectory, kBelowMeanThreshold, kBelowAbsoluteThreshold, kSkipKinds };

struct Trajectory {
  int startX = 0, startY = 0, firstFrame = 0, level = 0;
  bool stopped = false;
  Stop stop = kLive;
  std::vector<float> x, y, L, A, B, variation;
};

struct Result {
  std::vector<Trajectory> trajectories;
  int skipped[kSkipKinds] = {0, 0, 0};
};

// Recursive Gaussian of sigma 0.8 along x, then y; samples clamped to
// 0..255.
inline void prepare(CTensor<float>& frame) {
  NFilter::recursiveSmoothX(frame, 0.8f);
  NFilter::recursiveSmoothY(frame, 0.8f);
  for (int i = 0; i < frame.size(); i++) {
    if (frame[i] > 255.0f) frame[i] = 255.0f;
    if (frame[i] < 0.0f) frame[i] = 0.0f;
  }
}

inline CTensor<float> cielab(const CTensor<float>& frame) {
  CTensor<float> lab(frame);
  lab.rgbToCielab();
  return lab;
}

// The corner strength the seeding and the structure test read.
using CornerReference::cornerStrength;

// Float sum in buffer order over the number of elements.
inline float mean(const CMatrix<float>& m) {
  float sum = 0.0f;
  for (int i = 0; i < m.size(); i++) sum += m[i];
  return sum / static_cast<float>(m.size());
}

// exp(-0.1 d) in double, d the distance to the nearest border.
inline float borderWeight(int x, int y, int W, int H) {
  const int d = std::min(std::min(x, y), std::min(H - y, W - x));
  return static_cast<float>(std::exp(-0.1 * static_cast<double>(d)));
}

inline int level(int x, int y) {
  const int b = (x - 4) | (y - 4);
  if (b & 1) return 1;
  if (b & 2) return 2;
  if (b & 4) return 4;
  if (b & 8) return 8;
  if (b & 16) return 16;
  return 32;
}

// The first stop test that holds at pixel (x, y), or kLive.
inline Stop stopTest(int x, int y, const CTensor<float>& forward, const CTensor<float>& backward,
                     const CMatrix<float>& energy, const CMatrix<float>& corner, float meanCorner) {
  const int W = forward.xSize(), H = forward.ySize();
  const float u = forward(x, y, 0), v = forward(x, y, 1);
  const float xb = static_cast<float>(x) + u, yb = static_cast<float>(y) + v;
  const int ix = static_cast<int>(xb), iy = static_cast<int>(yb);  // toward zero
  if (ix < 0 || ix + 1 >= W || iy < 0 || iy + 1 >= H) return kLeavesFrame;

  const float fx = xb - static_cast<float>(ix), fy = yb - static_cast<float>(iy);
  float back[2];
  for (int c = 0; c < 2; c++)
    back[c] = (1.0f - fx) * (1.0f - fy) * backward(ix, iy, c) + fx * (1.0f - fy) * backward(ix + 1, iy, c) +
              (1.0f - fx) * fy * backward(ix, iy + 1, c) + fx * fy * backward(ix + 1, iy + 1, c);
  const float ub = back[0], vb = back[1];
  const float ex = (xb + ub) - static_cast<float>(x), ey = (yb + vb) - static_cast<float>(y);
  const float left = ex * ex + ey * ey;
  const float lengths = u * u + v * v + ub * ub + vb * vb;
  if (static_cast<double>(left) >= 0.01 * static_cast<double>(lengths) + 0.25) return kMismatch;

  if (static_cast<double>(energy(x, y)) > 0.01 * static_cast<double>(u * u + v * v) + static_cast<double>(0.005f))
    return kMotionBoundary;

  const float e = borderWeight(x, y, W, H);
  if (corner(x, y) < meanCorner * 0.25f * (0.1f + e) || corner(x, y) < (e + 1.0f) * 0.25f) return kWeakStructure;
  return kLive;
}

// frames: the frames of the run as read (RGB 0..255); forward[k], backward[k]:
// the flow of pair k.
inline Result track(std::vector<CTensor<float>> frames, const std::vector<CTensor<float>>& forward,
                    const std::vector<CTensor<float>>& backward, int step) {
  Result result;
  std::vector<Trajectory>& tracks = result.trajectories;
  const int W = frames[0].xSize(), H = frames[0].ySize();
  for (CTensor<float>& frame : frames) prepare(frame);
  CDerivative<float> central(3);

  for (int k = 0; k + 1 < static_cast<int>(frames.size()); k++) {
    // Squared distance to the nearest live trajectory's truncated position.
    std::vector<float> distance(W * H, 1e20f);
    if (k > 0)
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          for (const Trajectory& t : tracks) {
            if (t.stopped) continue;
            const int dx = x - static_cast<int>(t.x.back()), dy = y - static_cast<int>(t.y.back());
            distance[x + W * y] = std::min(distance[x + W * y], static_cast<float>(dx * dx + dy * dy));
          }

    const CTensor<float> labNow = cielab(frames[k]);
    const CMatrix<float> corner = cornerStrength(frames[k], 1.0f);
    const float meanCorner = mean(corner);

    if (H > 8 && W > 8)
      for (int y = 4; y < H - 4; y += step)
        for (int x = 4; x < W - 4; x += step) {
          if (static_cast<float>(step * step) > distance[x + W * y]) {
            result.skipped[kNearTrajectory]++;
            continue;
          }
          const float e = borderWeight(x, y, W, H);
          if (static_cast<double>(meanCorner) * (static_cast<double>(e) + 0.1) > static_cast<double>(corner(x, y))) {
            result.skipped[kBelowMeanThreshold]++;
            continue;
          }
          if (e + 1.0f > corner(x, y)) {
            result.skipped[kBelowAbsoluteThreshold]++;
            continue;
          }
          Trajectory t;
          t.startX = x;
          t.startY = y;
          t.firstFrame = k;
          t.level = level(x, y);
          t.L.push_back(labNow(x, y, 0));
          t.A.push_back(labNow(x, y, 1));
          t.B.push_back(labNow(x, y, 2));
          tracks.push_back(t);
        }

    const CTensor<float>& fw = forward[k];
    const CMatrix<float> variation = FlowVariationReference::localFlowVariation(fw, W, H);
    CTensor<float> flowDx(W, H, 2), flowDy(W, H, 2);
    NFilter::filter(fw, flowDx, central, 1, 1);
    NFilter::filter(fw, flowDy, 1, central, 1);
    CMatrix<float> energy(W, H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const float a = flowDx(x, y, 0), b = flowDx(x, y, 1), c = flowDy(x, y, 0), d = flowDy(x, y, 1);
        energy(x, y) = ((a * a + b * b) + c * c) + d * d;
      }

    const CTensor<float> labNext = cielab(frames[k + 1]);
    for (Trajectory& t : tracks) {
      if (t.stopped) continue;
      const bool seeded = t.firstFrame == k;
      const float px = seeded ? static_cast<float>(t.startX) : t.x.back();
      const float py = seeded ? static_cast<float>(t.startY) : t.y.back();
      const float var = seeded ? 0.0f : t.variation.back();
      const int cx = static_cast<int>(lroundf(px)), cy = static_cast<int>(lroundf(py));
      const Stop stop = stopTest(cx, cy, fw, backward[k], energy, corner, meanCorner);
      if (stop != kLive) {
        t.stopped = true;
        t.stop = stop;
        continue;
      }
      const float nx = px + fw(cx, cy, 0), ny = py + fw(cx, cy, 1);
      const int rx = static_cast<int>(lroundf(nx)), ry = static_cast<int>(lroundf(ny));
      if (ry < 0 || rx < 0 || rx >= W || ry >= H) {
        t.stopped = true;
        t.stop = kOutside;
        continue;
      }
      t.x.push_back(nx);
      t.y.push_back(ny);
      t.L.push_back(labNext(rx, ry, 0));
      t.A.push_back(labNext(rx, ry, 1));
      t.B.push_back(labNext(rx, ry, 2));
      t.variation.push_back(var + variation(cx, cy));
    }
  }
  return result;
}

}  // namespace TrackingReference

#endif
