// A plain reference of the corner strength, the smaller eigenvalue of the
// smoothed colour structure tensor, written step by step: central
// differences per channel, J11, J22, J12 summed over the channels, each
// smoothed by the recursive Gaussian of sigma rho along x and then y, and
// a - sqrt(d) in double. The correlation and the recursive Gaussian are the
// filter library's (checked on their own).
#ifndef TESTS_FLOW_CORNERREFERENCE_H
#define TESTS_FLOW_CORNERREFERENCE_H

#include <cmath>

#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/NFilter.h"

namespace CornerReference {

// The corner strength of `image`; negativeD, when given, counts the pixels
// whose d came out below 0 (so that a fixture can show it reaches that
// branch).
inline CMatrix<float> cornerStrength(const CTensor<float>& image, float rho, int* negativeD = nullptr) {
  const int W = image.xSize(), H = image.ySize();
  CDerivative<float> central(3);
  CTensor<float> dx(W, H, image.zSize()), dy(W, H, image.zSize());
  NFilter::filter(image, dx, central, 1, 1);
  NFilter::filter(image, dy, 1, central, 1);
  CMatrix<float> j11(W, H, 0.0f), j22(W, H, 0.0f), j12(W, H, 0.0f);
  for (int k = 0; k < image.zSize(); k++)
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        j11(x, y) += dx(x, y, k) * dx(x, y, k);
        j22(x, y) += dy(x, y, k) * dy(x, y, k);
        j12(x, y) += dx(x, y, k) * dy(x, y, k);
      }
  for (CMatrix<float>* j : {&j11, &j22, &j12}) {
    NFilter::recursiveSmoothX(*j, rho);
    NFilter::recursiveSmoothY(*j, rho);
  }
  CMatrix<float> corner(W, H);
  for (int i = 0; i < corner.size(); i++) {
    const float a = (j11[i] + j22[i]) * 0.5f;
    const float d = (a * a + j12[i] * j12[i]) - j22[i] * j11[i];
    if (d < 0.0f && negativeD != nullptr) ++*negativeD;
    corner[i] = d < 0.0f ? 0.0f : static_cast<float>(static_cast<double>(a) - std::sqrt(static_cast<double>(d)));
  }
  return corner;
}

}  // namespace CornerReference

#endif
