// The frame-pair driver against a plain reference written from its steps:
// corner map and mean, motion search, dense grid, matching term, solver
// settings, and the backward direction with the reflected range and mask.
// The reference calls the same public building blocks (computeCorners,
// findMotions, hogMatching, warpingGeometric), each of which has its own
// independent checks, so what this compares bit for bit is what the driver
// itself decides: which points, which weights, which settings.
#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flow/COpticFlow.h"
#include "tests/SameBits.h"
#include "tests/flow/FlowTestSupport.h"
#include "tests/flow/SiblingSolverTest.h"

namespace pair_flow_reference_test {

struct Settings {
  float sigma, alpha, beta, gamma, epsilon, eta;
  int outerIterations, sorIterations;
  float omega, delta;
};

// The solver settings of the two overloads.
const Settings kPipeline{0.0f, 100.0f, 400.0f, 5.0f, 0.0f, 0.95f, 3, 5, 1.85f, 1.0f};
const Settings kOther{0.0f, 140.0f, 400.0f, 5.0f, 0.001f, 0.95f, 10, 5, 1.95f, 1.0f};

// What one direction of the reference saw, so that the test can tell that
// its fixture reaches the thresholds it pins.
struct DirectionTrace {
  int droppedNear = 0;      // grid positions dropped with a corner strength of 0.1 to 0.125 of the mean
  int keptNear = 0;         // grid points kept with 0.125 to 0.15 of the mean
  int accepted = 0;         // accepted matches
  int rejected = 0;         // rejected matches
  int unitReliability = 0;  // accepted matches of reliability exactly 1
  bool probeAccepted = false;  // the match of the probe point (28, 12) was accepted
};

float meanCorner(const CMatrix<float>& corners) {
  float sum = 0.0f;
  for (int i = 0; i < corners.size(); i++) sum += corners[i];
  return sum / static_cast<float>(corners.xSize() * corners.ySize());
}

// The same mean from a double sum: what the driver must not compute.
float meanFromADoubleSum(const CMatrix<float>& corners) {
  double sum = 0.0;
  for (int i = 0; i < corners.size(); i++) sum += static_cast<double>(corners[i]);
  return static_cast<float>(sum / static_cast<double>(corners.xSize() * corners.ySize()));
}

std::vector<CMatch> denseGrid(const CMatrix<float>& corners, float mean, DirectionTrace& trace) {
  std::vector<CMatch> grid;
  for (int y = 8; y < corners.ySize() - 8; y += 4)
    for (int x = 8; x < corners.xSize() - 8; x += 4) {
      const float ratio = corners(x, y) / mean;
      if (0.125 * static_cast<double>(mean) > static_cast<double>(corners(x, y))) {
        if (ratio >= 0.1f) trace.droppedNear++;
        continue;
      }
      if (ratio < 0.15f) trace.keptNear++;
      grid.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
    }
  return grid;
}

void matchingTerm(const std::vector<CMatch>& grid, int w, int h, CTensor<float>& mu, CTensor<float>& mv,
                  CTensor<float>& mw, DirectionTrace& trace) {
  mu = CTensor<float>(w, h, 1, 0.0f);
  mv = CTensor<float>(w, h, 1, 0.0f);
  mw = CTensor<float>(w, h, 1, 0.0f);
  for (const CMatch& m : grid) {
    if (m.rejected) {
      trace.rejected++;
      continue;
    }
    trace.accepted++;
    if (m.x == 28 && m.y == 12) trace.probeAccepted = true;
    if (m.reliability == 1.0f) trace.unitReliability++;
    mu(m.x, m.y, 0) = static_cast<float>(m.matchX - m.x);
    mv(m.x, m.y, 0) = static_cast<float>(m.matchY - m.y);
    mw(m.x, m.y, 0) = m.reliability;
  }
}

void solve(const CTensor<float>& from, const CTensor<float>& to, CTensor<float>& flow, CTensor<float>& mu,
           CTensor<float>& mv, CTensor<float>& mw, CMatrix<float>* confidence, const Settings& s) {
  COpticFlow::warpingGeometric(from, to, flow, mu, mv, mw, confidence, s.sigma, s.alpha, s.beta, s.gamma, s.epsilon,
                               s.eta, s.outerIterations, s.sorIterations, s.omega, s.delta);
}

void referencePairFlow(const HogFrame& f1, const HogFrame& f2, CMatrix<float>* forwardConfidence,
                       CMatrix<float>* backwardConfidence, const Settings& s, CTensor<float>& forward,
                       CTensor<float>& backward, DirectionTrace trace[2]) {
  const int w = f1.image.xSize(), h = f1.image.ySize();
  CMatrix<float> corners;
  CTensor<float> mu, mv, mw;

  CMatching::computeCorners(f1.image, corners, 2.5f);
  float mean = meanCorner(corners);
  int dxMin, dyMin, dxMax, dyMax;
  CMatrix<bool> mask;
  CMatching::findMotions(f1.image, f2.image, f1.hog, f2.hog, f1.energy, f2.energy, corners, mean, dxMin, dyMin, dxMax,
                         dyMax, mask);
  std::vector<CMatch> grid = denseGrid(corners, mean, trace[0]);
  CMatching::hogMatching(grid, f1.image, f2.image, f1.hog, f2.hog, f1.energy, f2.energy, dxMin, dyMin, dxMax, dyMax,
                         mask);
  matchingTerm(grid, w, h, mu, mv, mw, trace[0]);
  solve(f1.image, f2.image, forward, mu, mv, mw, forwardConfidence, s);

  CMatching::computeCorners(f2.image, corners, 2.5f);
  mean = meanCorner(corners);
  grid = denseGrid(corners, mean, trace[1]);
  CMatrix<bool> reflected(mask.xSize(), mask.ySize());
  for (int b = 0; b < mask.ySize(); b++)
    for (int a = 0; a < mask.xSize(); a++) reflected(a, b) = mask(mask.xSize() - 1 - a, mask.ySize() - 1 - b);
  CMatching::hogMatching(grid, f2.image, f1.image, f2.hog, f1.hog, f2.energy, f1.energy, -dxMax, -dyMax, -dxMin,
                         -dyMin, reflected);
  matchingTerm(grid, w, h, mu, mv, mw, trace[1]);
  solve(f2.image, f1.image, backward, mu, mv, mw, backwardConfidence, s);
}

// The picture behind the frames: texture whose contrast falls from full at
// both sides to flat at the picture column `centre` (reached at `ramp`
// columns from it), so that the corner strength spans the dense grid's
// threshold; inside the probe square (picture coordinates) the contrast is
// the probe's own. From the picture row `darkFrom` down the texture is
// scaled by `darkContrast` towards black instead: corner strengths there
// are far below a rounding step of the float sum of the corner map when
// they are added, so that sum loses them and a double sum does not. (On a
// mid grey the uneven borders of the prepared frame would make strong
// corners.) Frame pixel (x, y) shows picture pixel (x + left, y + top); a
// block of another texture (occluder, frame coordinates, size 0 for none)
// hides what lies behind it. Prepared as the pipeline prepares frames.
struct Picture {
  int centre, ramp;
  int probeX, probeY, probeRadius;
  float probeContrast;
  int darkFrom;
  float darkContrast;
};
struct Block {
  int x0, y0, size;
};
CTensor<float> crop(const Picture& p, int w, int h, int left, int top, Block occluder) {
  CTensor<float> image(w, h, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int sx = x + left, sy = y + top;
        float contrast = std::min(1.0f, static_cast<float>(std::abs(sx - p.centre)) / p.ramp);
        if (std::abs(sx - p.probeX) <= p.probeRadius && std::abs(sy - p.probeY) <= p.probeRadius)
          contrast = p.probeContrast;
        const bool hidden = x >= occluder.x0 && x < occluder.x0 + occluder.size && y >= occluder.y0 &&
                            y < occluder.y0 + occluder.size;
        const float texture = static_cast<float>(blockNoise(sx, sy, k, 6));
        image(x, y, k) = hidden            ? static_cast<float>(blockNoise(x, y, k, 99))
                         : sy >= p.darkFrom ? p.darkContrast * texture
                                            : 128.0f + contrast * (texture - 128.0f);
      }
  prepareAsThePipeline(image);
  return image;
}

// True when the dense grid of the first frame keeps its point (x, y).
bool keeps(const CTensor<float>& image, int x, int y) {
  CMatrix<float> corners;
  CMatching::computeCorners(image, corners, 2.5f);
  return !(0.125 * static_cast<double>(meanCorner(corners)) > static_cast<double>(corners(x, y)));
}

// The probe contrast on the dense grid's threshold at the frame point
// (x, y): the smallest float that keeps the point, or the largest that
// drops it, found by bisection. Either way the point's corner strength lies
// within a rounding step of an eighth of the mean.
float onThreshold(Picture p, int w, int h, int left, int top, int x, int y, bool kept) {
  float lo = 0.0f, hi = 1.0f;  // dropped, kept
  for (;;) {
    const float mid = lo + (hi - lo) * 0.5f;
    if (mid <= lo || mid >= hi) break;
    p.probeContrast = mid;
    (keeps(crop(p, w, h, left, top, {0, 0, 0}), x, y) ? hi : lo) = mid;
  }
  return kept ? hi : lo;
}

CMatrix<float> confidenceMap(int w, int h, std::uint32_t salt) {
  CMatrix<float> c(w, h);
  for (int i = 0; i < c.size(); i++) c[i] = static_cast<float>(hashNoise(i, 3, 0, salt)) / 64.0f;
  return c;
}

TEST(HogFlowReference, AgreesBitForBitWithThePlainDriver) {
  enum Probe { NONE, JUST_KEPT, JUST_DROPPED, KEPT_BY_THE_FLOAT_SUM_ONLY };
  struct Frames {
    const char* what;
    int w, h, dx, dy;
    Probe probe;
    int probeRadius;
    int darkFrom;  // first dark row of the first frame, -1 for none
  } frames[] = {
      // No stage of the motion search: the full initial range. A probe
      // point of the first frame's dense grid, (28, 12), sits on the
      // corner threshold, kept or dropped by a rounding step.
      {"48 x 32, shift (3, 2), probe just kept", 48, 32, 3, 2, JUST_KEPT, 6, -1},
      {"48 x 32, shift (3, 2), probe just dropped", 48, 32, 3, 2, JUST_DROPPED, 6, -1},
      // One stage of spacing 8 narrows the range first.
      {"88 x 24, shift (-5, 1)", 88, 24, -5, 1, NONE, -1, -1},
      // Dark rows (0.004 of the texture) from 20 down: the float sum of the
      // corner map falls about 3e-5 short of the double sum, and the probe,
      // just kept by the float mean, lies well below an eighth of the double
      // one. A wider probe square lets its strength fall that low.
      {"48 x 64, shift (3, 2), dark from row 20, probe kept by the float sum only", 48, 64, 3, 2,
       KEPT_BY_THE_FLOAT_SUM_ONLY, 10, 20},
  };
  enum Overload { PIPELINE_NO_CONFIDENCE, PIPELINE_CONFIDENCE, OTHER };
  int droppedNear = 0, keptNear = 0;
  for (const Frames& fr : frames) {
    SCOPED_TRACE(fr.what);
    const int left = 20, top = 20, probeX = 28, probeY = 12;
    const bool probeKept = fr.probe == JUST_KEPT || fr.probe == KEPT_BY_THE_FLOAT_SUM_ONLY;
    Picture picture{left + fr.w / 2, fr.w / 4, left + probeX, top + probeY, fr.probeRadius, 0.0f,
                    fr.darkFrom < 0 ? INT_MAX : top + fr.darkFrom, 0.004f};
    if (fr.probe != NONE)
      picture.probeContrast = onThreshold(picture, fr.w, fr.h, left, top, probeX, probeY, probeKept);
    // The second frame shows the first's content moved by (dx, dy).
    const HogFrame f1 = describe(crop(picture, fr.w, fr.h, left, top, {0, 0, 0}));
    const HogFrame f2 = describe(crop(picture, fr.w, fr.h, left - fr.dx, top - fr.dy, {fr.w / 4, 6, 12}));
    if (fr.probe != NONE) {
      EXPECT_EQ(keeps(f1.image, probeX, probeY), probeKept);
    }
    if (fr.probe == KEPT_BY_THE_FLOAT_SUM_ONLY) {
      // The near-tie that a double sum would break: its mean at least 1e-5
      // above the float one, and the probe's strength, kept, in the lower
      // half of the gap between the two thresholds.
      CMatrix<float> corners;
      CMatching::computeCorners(f1.image, corners, 2.5f);
      const double floatThreshold = 0.125 * static_cast<double>(meanCorner(corners));
      const double doubleThreshold = 0.125 * static_cast<double>(meanFromADoubleSum(corners));
      const double probe = static_cast<double>(corners(probeX, probeY));
      EXPECT_GT(doubleThreshold - floatThreshold, 1e-5 * floatThreshold);
      EXPECT_LT(probe, 0.5 * (floatThreshold + doubleThreshold));
    }
    CMatrix<float> c1 = confidenceMap(fr.w, fr.h, 1), c2 = confidenceMap(fr.w, fr.h, 2);
    for (Overload overload : {PIPELINE_NO_CONFIDENCE, PIPELINE_CONFIDENCE, OTHER}) {
      SCOPED_TRACE("overload case " + std::to_string(overload));
      CTensor<float> forward, backward, expectedForward, expectedBackward;
      DirectionTrace trace[2];
      switch (overload) {
        case PIPELINE_NO_CONFIDENCE:
          CMatching::hogFlow(f1.image, f2.image, f1.hog, f2.hog, nullptr, f1.energy, f2.energy, forward, backward);
          referencePairFlow(f1, f2, nullptr, nullptr, kPipeline, expectedForward, expectedBackward, trace);
          break;
        case PIPELINE_CONFIDENCE:
          CMatching::hogFlow(f1.image, f2.image, f1.hog, f2.hog, &c1, f1.energy, f2.energy, forward, backward);
          referencePairFlow(f1, f2, &c1, &c1, kPipeline, expectedForward, expectedBackward, trace);
          break;
        case OTHER:
          CMatching::hogFlow(f1.image, f2.image, f1.hog, f2.hog, &c1, &c2, f1.energy, f2.energy, forward, backward);
          referencePairFlow(f1, f2, &c1, &c2, kOther, expectedForward, expectedBackward, trace);
          break;
      }
      EXPECT_TRUE(sameBits(forward, expectedForward));
      EXPECT_TRUE(sameBits(backward, expectedBackward));
      // The fixture reaches what is pinned: points close to both sides of
      // the dense grid's corner threshold, accepted and rejected matches,
      // reliabilities other than 1, and a kept probe point that is matched.
      if (probeKept) {
        EXPECT_TRUE(trace[0].probeAccepted);
      }
      for (int d = 0; d < 2; d++) {
        SCOPED_TRACE(d == 0 ? "forward" : "backward");
        droppedNear += trace[d].droppedNear;
        keptNear += trace[d].keptNear;
        EXPECT_GT(trace[d].accepted, 3);
        EXPECT_GT(trace[d].rejected, 0);
        EXPECT_LT(trace[d].unitReliability, trace[d].accepted);
      }
    }
  }
  EXPECT_GT(droppedNear, 0);
  EXPECT_GT(keptNear, 0);
}

}  // namespace pair_flow_reference_test
