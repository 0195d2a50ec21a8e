// Inspection of flow fields: the hue-wheel colour coding, backward warping
// of an image along a flow, and the angular error against a ground truth.
//
// The colours and errors are compared with stored values, so the steps done
// in double and the points where they are rounded back to float are kept
// exactly as they are.
#include "flow/COpticFlow.h"

#include "flow/FlowWarp.h"
#include "numeric/Errors.h"
#include "numeric/FloatSteps.h"
#include "numeric/NMath.h"

#include <cmath>

namespace {

using NFloatSteps::toFloat;

// One segment of the hue wheel: where it starts, its width, and the colours
// at its two ends.
struct CHueSegment {
  double start;
  double width;
  int from[3];
  int to[3];
};

// Channel of a blend between two wheel colours at position t of a segment,
// scaled by the saturation s: 1 - t in float, the blend and the product in
// double, truncated toward zero. t and s lie in [0, 1], so the value lies in
// [0, 255] and converts safely.
inline float blendChannel(int from, int to, float t, float s) {
  const float oneMinusT = 1.0f - t;
  const double value = (from * static_cast<double>(oneMinusT) + to * static_cast<double>(t)) * s;
  return static_cast<float>(static_cast<int>(value));
}

// The wheel over a = angle / 2 in [0, pi], with P = pi widened to double.
// Every bound is exact in double: P has only 24 significant bits.
constexpr double kP = static_cast<double>(NMath::Pi);
constexpr CHueSegment kHueWheel[6] = {
    {0.0, kP / 8, {255, 0, 0}, {255, 0, 255}},
    {kP / 8, kP / 8, {255, 0, 255}, {64, 64, 255}},
    {kP / 4, kP / 8, {64, 64, 255}, {0, 255, 255}},
    {3 * kP / 8, kP / 8, {0, 255, 255}, {0, 255, 0}},
    {kP / 2, kP / 4, {0, 255, 0}, {255, 255, 0}},
    {3 * kP / 4, kP / 4, {255, 255, 0}, {255, 0, 0}},
};

inline float clampChannel(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 255.0f) return 255.0f;
  return value;
}

void checkFlowPlanes(const CTensor<float>& flow, int xSize, int ySize) {
  if (flow.xSize() != xSize || flow.ySize() != ySize || flow.zSize() < 2)
    throw ETensorIncompatibleSize(flow.xSize(), flow.ySize(), xSize, ySize);
}

}  // namespace

void COpticFlow::cartesianToRGB(float x, float y, float& R, float& G, float& B) {
  // A vector that is not a number has no direction and no length: black
  // rather than outputs left as they were.
  R = G = B = 0.0f;
  if (std::isnan(x) || std::isnan(y)) return;
  const float pi = NMath::Pi;
  float s = std::sqrt(x * x + y * y);
  if (s > 1.0f) s = 1.0f;

  float theta;
  if (x == 0.0f)
    theta = y >= 0.0f ? pi * 0.5f : 1.5f * pi;
  else if (x > 0.0f && y >= 0.0f)
    theta = std::atan(y / x);
  else if (x > 0.0f)
    theta = toFloat(2 * pi + std::atan(static_cast<double>(y / x)));
  else
    theta = toFloat(std::atan(static_cast<double>(y / x)) + pi);
  const float a = theta * 0.5f;

  // Both components infinite give y / x = NaN, an angle in no segment:
  // black as well.
  for (int k = 0; k < 6; k++) {
    const CHueSegment& segment = kHueWheel[k];
    // The last segment is closed at the top: a reaches pi for a vector
    // just below the positive x axis.
    const bool inside = k < 5 ? (a >= segment.start && a < segment.start + segment.width)
                              : (a >= segment.start && a <= pi);
    if (!inside) continue;
    // The quotient in double, rounded to float.
    const float t = toFloat((a - segment.start) / segment.width);
    R = clampChannel(blendChannel(segment.from[0], segment.to[0], t, s));
    G = clampChannel(blendChannel(segment.from[1], segment.to[1], t, s));
    B = clampChannel(blendChannel(segment.from[2], segment.to[2], t, s));
    return;
  }
}

void COpticFlow::flowToImage(CTensor<float>& flow, CTensor<float>& image, float maxFlow) {
  const int w = flow.xSize(), h = flow.ySize();
  checkFlowPlanes(flow, w, h);
  image.setSize(w, h, 3);
  // 1 / (2 sqrt(2) maxFlow), the quotient in double.
  const float factor = toFloat(0.3535533905932738 / maxFlow);
  const int n = w * h;
  for (int i = 0; i < n; i++) {
    float r, g, b;
    cartesianToRGB(flow[i] * factor, flow[i + n] * factor, r, g, b);
    image[i] = r;
    image[i + n] = g;
    image[i + 2 * n] = b;
  }
}

void COpticFlow::warp(const CTensor<float>& image, CTensor<float>& result, CMatrix<bool>& outside,
                      CTensor<float>& flow) {
  const int w = image.xSize(), h = image.ySize(), channels = image.zSize();
  checkFlowPlanes(flow, w, h);
  const size_t n = static_cast<size_t>(w) * h;
  result.setSize(w, h, channels);
  outside.setSize(w, h);
  outside.fill(false);
  float* out = result.data();
  NFlowWarp::forEachPixel(
      w, h, flow.data(), flow.data() + n,
      [&](int i, const NFlowWarp::Landing& p) {
        for (int c = 0; c < channels; c++) out[i + n * c] = NFlowWarp::bilinear(image.data() + n * c, w, p);
      },
      [&](int i) {
        // Written as 0 rather than left as the new buffer had it.
        outside[i] = true;
        for (int c = 0; c < channels; c++) out[i + n * c] = 0.0f;
      });
}

float COpticFlow::angularError(CTensor<float>& flow, CTensor<float>& groundTruth) {
  const int w = flow.xSize(), h = flow.ySize();
  checkFlowPlanes(flow, w, h);
  checkFlowPlanes(groundTruth, w, h);
  const int n = w * h;
  int count = 0;
  float sum = 0.0f;
  for (int i = 0; i < n; i++) {
    const float gu = groundTruth[i], gv = groundTruth[i + n];
    if (std::fabs(gu) > 1e9f || std::fabs(gv) > 1e9f) continue;  // no ground truth here
    const float u = flow[i], v = flow[i + n];
    const float dot = gu * u + gv * v;
    const float groundSquare = gu * gu + gv * gv;
    const float flowSquare = u * u + v * v;
    float c = toFloat((dot + 1.0) / std::sqrt((groundSquare + 1.0) * (flowSquare + 1.0)));
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    // Degrees through this constant rather than 180 / pi: stored errors
    // were computed with it.
    sum = toFloat(sum + std::acos(static_cast<double>(c)) * 57.29577866666166);
    count++;
  }
  return sum / count;
}
