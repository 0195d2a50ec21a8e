// Coarse-to-fine variational flow: the smoothness weights, the level solver
// and the pyramid driver of COpticFlow.
//
// Every result is compared bit for bit, so the order of each float sum, the
// neighbour order of the sweeps and the steps done in double are kept as
// they are on purpose.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/FlowStages.h"
#include "flow/VariationalLevel.h"
#include "flow/VariationalPyramid.h"
#include "numeric/FloatSteps.h"
#include "numeric/Resample.h"

// The level solver once per instruction-set path.
#define NLANES_KERNELS "flow/VariationalLevel.inc"
#define NLANES_UNIT NVariationalLevel
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace {

using NFloatSteps::toFloat;
using NVariationalLevel::LevelBuffers;
using NVariationalLevel::LevelInput;
using NVariationalLevel::PlaneBuffer;

// Buffers of the level solver, kept across the passes of one driver call and
// reserved for its largest level, w x h, so that a level does not allocate
// (and fault in) fresh memory. They hold the current path's sweep, with
// which the path's level solver solves every level of the call.
struct LevelWorkspace {
  LevelWorkspace(int w, int h) { pathKernels().reserve(buffers, w, h); }

  void solve(const LevelInput& in, CTensor<float>& flow, const NVariationalLevel::LevelSettings& s) {
    pathKernels().solveLevel(in, flow, s, buffers);
  }

  LevelBuffers buffers;
};

// Plane z of a tensor as a matrix of its own.
CMatrix<float> planeOf(const CTensor<float>& tensor, int z) {
  CMatrix<float> plane(tensor.xSize(), tensor.ySize());
  tensor.getMatrix(plane, z);
  return plane;
}

}  // namespace

void NVariationalLevel::warpSecondImage(int w, int h, const std::vector<const CMatrix<float>*>& first,
                                        const std::vector<const float*>& second, const CTensor<float>& flow,
                                        float* warped, float* mask) {
  NFlowStages::Scope stage(NFlowStages::Warp);
  const size_t n = static_cast<size_t>(w) * h;
  pathKernels().warpSecondImage(w, h, first, second, flow.data(), flow.data() + n, warped, mask);
}

void COpticFlow::diffusivity(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dx, CMatrix<float>& dy,
                             CMatrix<float>* confidence, float epsilon) {
  const int w = flow.xSize(), h = flow.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> rows;
  pathKernels().smoothnessWeights(flow.data(), flow.data() + n, increment.data(), increment.data() + n, w, h, dx.data(),
                                  dy.data(), confidence != nullptr ? confidence->data() : nullptr, epsilon, rows);
}

void COpticFlow::nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                    CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float beta,
                                    float gamma, float epsilon, int outerIterations, int sorIterations, float omega,
                                    float delta) {
  const size_t n = static_cast<size_t>(image1.xSize()) * image1.ySize();
  std::vector<CMatrix<float>> channels;
  for (int k = 0; k < image1.zSize(); k++) channels.push_back(planeOf(image1, k));
  LevelInput in;
  in.w = image1.xSize();
  in.h = image1.ySize();
  for (int k = 0; k < image1.zSize(); k++) {
    in.first.push_back(&channels[k]);
    in.second.push_back(image2.data() + n * k);
  }
  in.mask = mask.data();
  for (int l = 0; l < matchWeight.zSize(); l++) {
    in.matchU.push_back(matchU.data() + n * l);
    in.matchV.push_back(matchV.data() + n * l);
    in.matchWeight.push_back(matchWeight.data() + n * l);
  }
  in.confidence = confidence != nullptr ? confidence->data() : nullptr;
  LevelWorkspace ws(in.w, in.h);
  ws.solve(in, flow, {alpha, beta, gamma, epsilon, outerIterations, sorIterations, omega, delta});
}

namespace {

// The settings of a coarse-to-fine solve, in the drivers' parameter order.
struct PyramidSettings {
  float alpha, beta, gamma, epsilon, eta;
  int outerIterations, sorIterations;
  float omega, delta;
};

// The match layers of a direction at a pass's level, see solvePass.
struct MatchPlanes {
  std::vector<CMatrix<float>> u, v, weight;
};

// One pass of one direction: from the images `first` and `second` at the
// pass's level (the full-resolution matrices on the full-resolution passes)
// and the direction's matches and confidence at full resolution, its flow
// brought to the level and the level solved.
void solvePass(const NVariationalPyramid::Pass& p, int maxLevel, int fullW, int fullH,
               const std::vector<CMatrix<float>>& first, const std::vector<CMatrix<float>>& second,
               const COpticFlow::Direction& direction, const PyramidSettings& s, LevelWorkspace& ws,
               PlaneBuffer<float>& warped, PlaneBuffer<float>& mask) {
  const int pass = p.pass;
  const int lev = p.level;
  const int curW = p.width, curH = p.height;
  const size_t n = static_cast<size_t>(curW) * curH;
  const int channels = static_cast<int>(first.size());
  const int layers = static_cast<int>(direction.matchWeight.size());
  CMatrix<float>* const confidence = direction.confidence;
  CTensor<float>& flow = *direction.flow;

  // The matches and confidence of the pass: above full resolution each
  // reduced straight from the full-resolution array (never from the level
  // before), which the reductions only read; at full resolution the arrays
  // themselves.
  MatchPlanes level;
  CMatrix<float> levelConfidence;
  LevelInput in;
  in.w = curW;
  in.h = curH;
  in.confidence = confidence != nullptr ? confidence->data() : nullptr;
  if (pass > 0) {
    // Work buffers shared by the pass's reductions; freed before the
    // solve, so that they never add to the solver's memory.
    NResample::Workspace reduction;
    if (confidence != nullptr) {
      NResample::downsample(*confidence, levelConfidence, curW, curH, reduction);
      in.confidence = levelConfidence.data();
    }
    // A match weight is both averaged and its own averaging weight.
    const float scaleX = static_cast<float>(curW) / static_cast<float>(fullW);
    const float scaleY = static_cast<float>(curH) / static_cast<float>(fullH);
    level.u.resize(layers);
    level.v.resize(layers);
    level.weight.resize(layers);
    for (int l = 0; l < layers; l++) {
      NResample::downsample({&direction.matchU[l], &direction.matchV[l], &direction.matchWeight[l]},
                            {&level.u[l], &level.v[l], &level.weight[l]}, curW, curH, direction.matchWeight[l],
                            reduction);
      for (size_t i = 0; i < n; i++) level.u[l][i] *= scaleX;
      for (size_t i = 0; i < n; i++) level.v[l][i] *= scaleY;
    }
  }
  const std::vector<CMatrix<float>>& matchU = pass > 0 ? level.u : direction.matchU;
  const std::vector<CMatrix<float>>& matchV = pass > 0 ? level.v : direction.matchV;
  const std::vector<CMatrix<float>>& matchWeight = pass > 0 ? level.weight : direction.matchWeight;
  for (int k = 0; k < channels; k++) in.first.push_back(&first[k]);
  // The extra passes run without the matching term: no layers.
  for (int l = 0; l < layers && pass >= 0; l++) {
    in.matchU.push_back(matchU[l].data());
    in.matchV.push_back(matchV[l].data());
    in.matchWeight.push_back(matchWeight[l].data());
  }

  // Reduced on the coarsest pass above full resolution, enlarged on the
  // later pyramid passes; the full-resolution coarsest pass and the extra
  // passes take it as it is.
  if (pass > 0 || (pass == 0 && lev < maxLevel))
    NVariationalPyramid::flowToLevel(flow, p, lev == maxLevel, fullW, fullH);

  if (mask.size() < n) mask.resize(n);
  in.mask = mask.data();
  if (pass == maxLevel) {
    // The flow is still 0: the second image serves as it is.
    std::fill(mask.begin(), mask.begin() + n, 1.0f);
    for (int k = 0; k < channels; k++) in.second.push_back(second[k].data());
  } else {
    if (warped.size() < n * channels) warped.resize(n * channels);
    std::vector<const float*> unwarped;
    for (int k = 0; k < channels; k++) {
      unwarped.push_back(second[k].data());
      in.second.push_back(warped.data() + n * k);
    }
    NVariationalLevel::warpSecondImage(curW, curH, in.first, unwarped, flow, warped.data(), mask.data());
  }

  // The extra full-resolution passes sweep twice as often.
  const int sorIterations =
      pass >= 0 ? s.sorIterations : (s.sorIterations > INT_MAX / 2 ? INT_MAX : 2 * s.sorIterations);
  const float gammaLevel = toFloat(static_cast<double>(s.gamma) * std::pow(static_cast<double>(s.eta), lev));
  ws.solve(in, flow, {s.alpha, s.beta, gammaLevel, s.epsilon, s.outerIterations, sorIterations, s.omega, s.delta});
}

// The coarse-to-fine solve of warpingGeometric for direction 0, from image1
// to image2, and, when there are two, for direction 1 from image2 to image1
// (the images already pre-smoothed, with the same channels). The passes of
// the directions run in turn: each direction's arithmetic is that of its
// own solve, while the images are reduced once per pass for both and the
// solver's buffers serve both.
void coarseToFine(const CTensor<float>& image1, const CTensor<float>& image2,
                  const std::vector<COpticFlow::Direction>& directions, const PyramidSettings& s) {
  const int fullW = image1.xSize();
  const int fullH = image1.ySize();
  const int channels = image1.zSize();
  const size_t fullN = static_cast<size_t>(fullW) * fullH;

  // The full-resolution channels as matrices, made once: the passes reduce
  // them one matrix at a time with the resampler's matrix members (what its
  // tensor members do channel by channel) and solve the full-resolution
  // passes on them directly.
  std::vector<CMatrix<float>> full[2];
  for (int k = 0; k < channels; k++) {
    full[0].push_back(planeOf(image1, k));
    full[1].push_back(planeOf(image2, k));
  }
  for (const COpticFlow::Direction& direction : directions) {
    direction.flow->setSize(fullW, fullH, 2);
    direction.flow->fill(0.0f);
  }

  const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, s.eta);
  LevelWorkspace ws(fullW, fullH);  // solver buffers, reused by every pass
  PlaneBuffer<float> warped;  // second image warped onto the first, level size, the images' channels
  PlaneBuffer<float> mask;    // 0 where the warped position left the image, level size
  // Room for the full size from the start: growing level by level would
  // copy them into ever larger blocks.
  warped.reserve(fullN * channels);
  mask.reserve(fullN);

  for (const NVariationalPyramid::Pass& p : NVariationalPyramid::passes(fullW, fullH, s.eta)) {
    // The images of the pass, reduced like the matches in solvePass.
    std::vector<CMatrix<float>> level[2];
    if (p.pass > 0) {
      NResample::Workspace reduction;
      for (int i = 0; i < 2; i++) {
        level[i].resize(channels);
        for (int k = 0; k < channels; k++) NResample::downsample(full[i][k], level[i][k], p.width, p.height, reduction);
      }
    }
    const std::vector<CMatrix<float>>& images1 = p.pass > 0 ? level[0] : full[0];
    const std::vector<CMatrix<float>>& images2 = p.pass > 0 ? level[1] : full[1];
    for (size_t d = 0; d < directions.size(); d++)
      solvePass(p, maxLevel, fullW, fullH, d == 0 ? images1 : images2, d == 0 ? images2 : images1, directions[d], s,
                ws, warped, mask);
  }
}

}  // namespace

void COpticFlow::warpingGeometric(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow,
                                  CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                  CMatrix<float>* confidence, float sigma, float alpha, float beta, float gamma,
                                  float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                  float delta) {
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);
  std::vector<Direction> directions(1);
  Direction& d = directions[0];
  for (int l = 0; l < matchWeight.zSize(); l++) {
    d.matchU.push_back(planeOf(matchU, l));
    d.matchV.push_back(planeOf(matchV, l));
    d.matchWeight.push_back(planeOf(matchWeight, l));
  }
  d.confidence = confidence;
  d.flow = &flow;
  coarseToFine(image1, image2, directions,
               {alpha, beta, gamma, epsilon, eta, outerIterations, sorIterations, omega, delta});
}

void COpticFlow::warpingGeometricBoth(const CTensor<float>& image1, const CTensor<float>& image2, Direction forward,
                                      Direction backward, float sigma, float alpha, float beta, float gamma,
                                      float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                      float delta) {
  assert(image2.zSize() == image1.zSize());
  std::vector<Direction> directions;
  directions.push_back(std::move(forward));
  directions.push_back(std::move(backward));
  const PyramidSettings settings{alpha, beta, gamma, epsilon, eta, outerIterations, sorIterations, omega, delta};
  // The images are copied only to be pre-smoothed.
  if (!(sigma > 0.0f)) {
    coarseToFine(image1, image2, directions, settings);
    return;
  }
  CTensor<float> smoothed1 = image1, smoothed2 = image2;
  NVariationalPyramid::presmooth(smoothed1, sigma);
  NVariationalPyramid::presmooth(smoothed2, sigma);
  coarseToFine(smoothed1, smoothed2, directions, settings);
}
