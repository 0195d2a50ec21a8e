// A plain reference of the local flow variation, written step by step from
// its definition and from the two diffusion members it runs: the
// between-pixel diffusivities of the two flow channels (type 7, epsilon
// 0.001) and the two-dimensional semi-implicit step with its two tridiagonal
// passes. Every float operation in its written order, the double steps in
// double; only the array templates, the correlation and the resampling of
// the numeric foundation are borrowed. The library is compared with it bit
// for bit.
#ifndef TESTS_SEGMENTATION_FLOWVARIATIONREFERENCE_H
#define TESTS_SEGMENTATION_FLOWVARIATIONREFERENCE_H

#include <cmath>
#include <vector>

#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/NFilter.h"

namespace FlowVariationReference {

// 1 / sqrt(eps^2 + s2): eps^2 and the sum in float, root and quotient in
// double.
inline float diffusivity(float s2, float epsilon) {
  const float a = epsilon * epsilon + s2;
  return static_cast<float>(1.0 / std::sqrt(static_cast<double>(a)));
}

// Between-pixel diffusivities of all channels of u: per link the squared
// forward difference across it plus the squared mean central difference
// along the other axis, summed over the channels, then g of the sum; the
// link-less last column of gx and last row of gy hold g(0).
inline void diffusivities(const CTensor<float>& u, float epsilon, CMatrix<float>& gx, CMatrix<float>& gy) {
  const int X = u.xSize(), Y = u.ySize();
  gx.setSize(X, Y);
  gy.setSize(X, Y);
  gx.fill(0.0f);
  gy.fill(0.0f);
  CDerivative<float> central(3);
  for (int z = 0; z < u.zSize(); z++) {
    CMatrix<float> c(X, Y), cx(X, Y), cy(X, Y);
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) c(x, y) = u(x, y, z);
    NFilter::filter(c, cy, 1, central);
    NFilter::filter(c, cx, central, 1);
    for (int y = 0; y < Y; y++)
      for (int x = 0; x + 1 < X; x++) {
        const float d = c(x + 1, y) - c(x, y);
        const float a = (cy(x, y) + cy(x + 1, y)) * 0.5f;
        gx(x, y) = gx(x, y) + (d * d + a * a);
      }
    for (int y = 0; y + 1 < Y; y++)
      for (int x = 0; x < X; x++) {
        const float a = (cx(x, y) + cx(x, y + 1)) * 0.5f;
        const float d = c(x, y + 1) - c(x, y);
        gy(x, y) = gy(x, y) + (a * a + d * d);
      }
  }
  for (int i = 0; i < gx.size(); i++) gx[i] = diffusivity(gx[i], epsilon);
  for (int i = 0; i < gy.size(); i++) gy[i] = diffusivity(gy[i], epsilon);
}

// One tridiagonal pass: the lines (each a list of pixel indices) one after
// another as one system, link weight s * g at the link's lower pixel, zero
// coupling across line ends; Thomas elimination with reciprocal pivots.
// Returns the solution for every pixel.
inline std::vector<float> solvePass(const CMatrix<float>& u, const CMatrix<float>& g, float s,
                                    const std::vector<std::vector<int>>& lines) {
  std::vector<int> order;
  std::vector<float> d, c, l;
  for (const std::vector<int>& line : lines) {
    const int n = static_cast<int>(line.size());
    for (int k = 0; k < n; k++) {
      const float wl = k > 0 ? s * g[line[k - 1]] : 0.0f;
      const float wr = k + 1 < n ? s * g[line[k]] : 0.0f;
      if (k == 0) d.push_back(wr + 1.0f);
      else if (k + 1 == n) d.push_back(wl + 1.0f);
      else d.push_back((wr + 1.0f) + wl);
      c.push_back(k + 1 < n ? -wr : 0.0f);
      // Lower band towards the predecessor: 0 at a line start.
      if (!order.empty()) l.push_back(k > 0 ? -wl : 0.0f);
      order.push_back(line[k]);
    }
  }
  const int N = static_cast<int>(order.size());
  std::vector<float> p(N), yv(N), x(N);
  p[0] = 1.0f / d[0];
  yv[0] = u[order[0]];
  for (int i = 0; i + 1 < N; i++) {
    const float q = l[i] * p[i];
    p[i + 1] = 1.0f / (d[i + 1] - c[i] * q);
    yv[i + 1] = u[order[i + 1]] - q * yv[i];
  }
  x[N - 1] = yv[N - 1] * p[N - 1];
  for (int i = N - 2; i >= 0; i--) x[i] = (yv[i] - c[i] * x[i + 1]) * p[i];
  std::vector<float> solution(N);
  for (int i = 0; i < N; i++) solution[order[i]] = x[i];
  return solution;
}

// The two-dimensional semi-implicit step with between-pixel diffusivities:
// x pass over the rows, y pass over the columns, both with s = tau + tau and
// the data before the step; the new data is half their sum.
inline void semiImplicitStep(CMatrix<float>& u, const CMatrix<float>& gx, const CMatrix<float>& gy, float tau) {
  const int X = u.xSize(), Y = u.ySize();
  const float s = tau + tau;
  std::vector<std::vector<int>> rows(Y), columns(X);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      rows[y].push_back(x + X * y);
      columns[x].push_back(x + X * y);
    }
  const std::vector<float> alongX = solvePass(u, gx, s, rows);
  const std::vector<float> alongY = solvePass(u, gy, s, columns);
  for (int i = 0; i < u.size(); i++) {
    float R = alongX[i];
    R += alongY[i];
    u[i] = 0.5f * R;
  }
}

// The local flow variation of a W x H x 2 flow, enlarged to frameW x frameH.
inline CMatrix<float> localFlowVariation(const CTensor<float>& flow, int frameW, int frameH) {
  const int W = flow.xSize(), H = flow.ySize();
  const int w = W / 2 + 1, h = H / 2 + 1;
  // Moments u, v, u^2, v^2 at w x h.
  CTensor<float> T(W, H, 4);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const float u = flow(x, y, 0), v = flow(x, y, 1);
      T(x, y, 0) = u;
      T(x, y, 1) = v;
      T(x, y, 2) = u * u;
      T(x, y, 3) = v * v;
    }
  T.downsample(w, h);
  CTensor<float> reduced(flow);
  reduced.downsample(w, h);
  CMatrix<float> gx, gy;
  diffusivities(reduced, 0.001f, gx, gy);
  for (int step = 0; step < 20; step++)
    for (int z = 0; z < 4; z++) {
      CMatrix<float> plane(w, h);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) plane(x, y) = T(x, y, z);
      semiImplicitStep(plane, gx, gy, 0.5f);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) T(x, y, z) = plane(x, y);
    }
  CMatrix<float> result(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float t0 = T(x, y, 0), t1 = T(x, y, 1), t2 = T(x, y, 2), t3 = T(x, y, 3);
      const float variance = ((t2 - t0 * t0) + t3) - t1 * t1;
      result(x, y) = std::sqrt(0.0f < variance ? variance : 0.0f);  // max(0, variance)
    }
  result.upsample(frameW, frameH);
  return result;
}

}  // namespace FlowVariationReference

#endif
