// The coarse-to-fine scaffolding; see VariationalPyramid.h.
#include "flow/VariationalPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

namespace NVariationalPyramid {

namespace {

// Truncation toward zero of a double that may be out of int range or NaN;
// such values (never met with the callers' parameters) give 0.
inline int truncToInt(double value) {
  // The negated test also rejects NaN, for which both comparisons are false.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<int>(value);
}

// Planes lie one after another, each xSize * ySize floats, so plane z starts z of them in; the
// products are in size_t so they cannot overflow int.
void scalePlane(CTensor<float>& tensor, int z, float factor) {
  float* plane = tensor.data() + static_cast<size_t>(tensor.xSize()) * tensor.ySize() * z;
  const size_t n = static_cast<size_t>(tensor.xSize()) * tensor.ySize();
  for (size_t i = 0; i < n; i++) plane[i] *= factor;
}

}  // namespace

int maxLevel(int width, int height, float eta) {
  const float shorter = static_cast<float>(std::min(width, height));
  // Example: 640 x 480 with eta 0.5 gives 15 / 480 = 0.03125 and ln(0.03125) / ln(0.5) = 5, whose
  // level side is 480 * 0.5^5 = 15. A shorter side under 15 gives a negative quotient for eta
  // below 1, clamped to 0.
  const float ratio = 15.0f / shorter;
  return std::max(0, truncToInt(std::log(static_cast<double>(ratio)) / std::log(static_cast<double>(eta))));
}

int levelSide(int side, float eta, int level) {
  // Example: side 640, eta 0.5, level 5 gives ceil(20.0) = 20; level 0 gives side itself.
  return truncToInt(std::ceil(static_cast<double>(side) * std::pow(static_cast<double>(eta), level)));
}

std::vector<Pass> passes(int width, int height, float eta) {
  std::vector<Pass> result;
  const int top = maxLevel(width, height, eta);
  // Passes -1 to -5 all use level 0 and compare it with level 1, so they are kept or dropped
  // together with pass 0.
  for (int pass = top; pass >= -5; pass--) {
    Pass p;
    p.pass = pass;
    p.level = std::max(pass, 0);
    p.width = levelSide(width, eta, p.level);
    p.height = levelSide(height, eta, p.level);
    p.nextWidth = levelSide(width, eta, p.level + 1);
    p.nextHeight = levelSide(height, eta, p.level + 1);
    if (p.width == p.nextWidth && p.height == p.nextHeight) continue;
    result.push_back(p);
  }
  return result;
}

void presmooth(CTensor<float>& image, float sigma) {
  // Written negated so that a NaN sigma also returns here.
  if (!(sigma > 0.0f)) return;
  CSmooth<float> smooth(sigma, 3.0f);
  NFilter::filter(image, smooth, 1, 1);
  NFilter::filter(image, 1, smooth, 1);
}

namespace {

// The factors of u and v into the pixel units of a level: the level's sides
// over those of the full size (coarsest) or of the next coarser level.
void unitFactors(const Pass& level, bool coarsest, int width, int height, float& x, float& y) {
  x = static_cast<float>(level.width) / static_cast<float>(coarsest ? width : level.nextWidth);
  y = static_cast<float>(level.height) / static_cast<float>(coarsest ? height : level.nextHeight);
}

}  // namespace

void flowToLevel(CTensor<float>& flow, const Pass& level, bool coarsest, int width, int height) {
  // The coarsest pass starts from a flow at full width x height; later ones from the previous
  // pass's level.
  if (coarsest)
    flow.downsample(level.width, level.height);
  else
    flow.upsampleBilinear(level.width, level.height);
  float x, y;
  unitFactors(level, coarsest, width, height, x, y);
  // Example: 20 x 15 enlarged to 40 x 30 gives factors 2, so a displacement of 1.5 pixels becomes
  // 3.
  scalePlane(flow, 0, x);
  scalePlane(flow, 1, y);
}

void flowToLevel(float* flow, int& w, int& h, const Pass& level, bool coarsest, int width, int height, float* room,
                 NResample::Workspace& workspace) {
  // The old planes sit n apart and the new ones newN apart, so resampling into flow itself would
  // overwrite v before it is read; room holds the results until both planes are done.
  const size_t n = static_cast<size_t>(w) * h;
  const size_t newN = static_cast<size_t>(level.width) * level.height;
  for (int c = 0; c < 2; c++) {
    if (coarsest)
      NResample::downsample(flow + n * c, w, h, room + newN * c, level.width, level.height, workspace);
    else
      NResample::upsampleBilinear(flow + n * c, w, h, room + newN * c, level.width, level.height);
  }
  float factor[2];
  unitFactors(level, coarsest, width, height, factor[0], factor[1]);
  for (int c = 0; c < 2; c++)
    for (size_t i = 0; i < newN; i++) flow[newN * c + i] = room[newN * c + i] * factor[c];
  // Updated last, since n was computed from the old sizes.
  w = level.width;
  h = level.height;
}

}  // namespace NVariationalPyramid
