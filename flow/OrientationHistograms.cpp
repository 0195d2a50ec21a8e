// Per-pixel feature maps of the large-displacement matching: histograms of
// oriented gradients (15 bins) and the corner strength, the smaller
// eigenvalue of the smoothed colour structure tensor.
#include "flow/CMatching.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "numeric/NMath.h"

namespace {

const int kBins = 15;
// Pixels whose bins are smoothed at a time, see computeHOG.
const int kChunkPixels = 1024;

// Central differences of every channel, W x H x K each.
void gradients(const CTensor<float>& image, CTensor<float>& dx, CTensor<float>& dy) {
  CDerivative<float> derivative(3);
  dx.setSize(image.xSize(), image.ySize(), image.zSize());
  dy.setSize(image.xSize(), image.ySize(), image.zSize());
  NFilter::filter(image, dx, derivative, 1, 1);
  NFilter::filter(image, dy, 1, derivative, 1);
}

}  // namespace

void CMatching::computeHOG(const CTensor<float>& image, CTensor<float>& hog) {
  const int plane = image.xSize() * image.ySize();
  hog.setSize(image.xSize(), image.ySize(), kBins);
  hog.fill(0.0f);
  CTensor<float> dx;  // d/dx of every channel, W x H x K
  CTensor<float> dy;  // d/dy (down the rows) of every channel, W x H x K
  gradients(image, dx, dy);

  // The factor is rounded to float once and the bin product is taken in
  // float: widening either moves angles that sit on a bin edge.
  const float binFactor = static_cast<float>(15.0 / (2.0 * static_cast<double>(NMath::Pi)));
  for (int k = 0; k < image.zSize(); k++) {
    const float* gx = dx.data() + k * plane;
    const float* gy = dy.data() + k * plane;
    for (int i = 0; i < plane; i++) {
      if (gx[i] == 0.0f && gy[i] == 0.0f) continue;
      float magnitude = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
      // t runs up to pi + the float pi; the top of that range computes to
      // bin 15, which is bin 0 (a gradient pointing left).
      double t = std::atan2(static_cast<double>(gy[i]), static_cast<double>(gx[i])) +
                 static_cast<double>(NMath::Pi);
      float position = static_cast<float>(t) * binFactor;
      // Only a non-finite sample (NaN angle) fails this; it counts nowhere.
      if (!(position >= 0.0f && position < 16.0f)) continue;
      int bin = static_cast<int>(position);
      if (bin == kBins) bin = 0;
      hog.data()[i + bin * plane] += magnitude;
    }
  }

  // The bins are smoothed as a line, with its ends mirrored; the circle is
  // closed afterwards by blending bins 0 and 14 with the side tap alone.
  // Both run on a few pixels at a time, their bins copied out and back, so
  // that the histograms need no second array of their size.
  CSmooth<float> binSmooth(0.8f, 1.0f);
  const float c = binSmooth[0];
  const double keep = 1.0 - static_cast<double>(c);
  const int chunk = std::min(plane, kChunkPixels);
  std::vector<float> bins(static_cast<size_t>(kBins) * chunk), smoothed(bins.size());
  for (int i0 = 0; i0 < plane; i0 += chunk) {
    const int m = std::min(chunk, plane - i0);
    for (int b = 0; b < kBins; b++)
      std::copy_n(hog.data() + static_cast<size_t>(b) * plane + i0, m, bins.data() + static_cast<size_t>(b) * m);
    NFilter::detail::correlate(bins.data(), smoothed.data(), 1, kBins, m, binSmooth);
    float* first = smoothed.data();
    float* last = smoothed.data() + static_cast<size_t>(kBins - 1) * m;
    for (int i = 0; i < m; i++) {
      float b0 = first[i];
      float b14 = last[i];
      first[i] = static_cast<float>(static_cast<double>(c * b14) + keep * static_cast<double>(b0));
      last[i] = static_cast<float>(static_cast<double>(c * b0) + keep * static_cast<double>(b14));
    }
    for (int b = 0; b < kBins; b++)
      std::copy_n(smoothed.data() + static_cast<size_t>(b) * m, m, hog.data() + static_cast<size_t>(b) * plane + i0);
  }

  // 7 x 7 mean, the window cut at the image border.
  NFilter::boxFilterXY(hog, 7);
}

void CMatching::computeCorners(const CTensor<float>& image, CMatrix<float>& cornerMap, float rho) {
  const int plane = image.xSize() * image.ySize();
  cornerMap.setSize(image.xSize(), image.ySize());
  CTensor<float> dx;  // d/dx of every channel, W x H x K
  CTensor<float> dy;  // d/dy of every channel, W x H x K
  gradients(image, dx, dy);

  // Structure tensor entries summed over the channels, W x H.
  CMatrix<float> j11(image.xSize(), image.ySize(), 0.0f);
  CMatrix<float> j22(image.xSize(), image.ySize(), 0.0f);
  CMatrix<float> j12(image.xSize(), image.ySize(), 0.0f);
  for (int k = 0; k < image.zSize(); k++) {
    const float* gx = dx.data() + k * plane;
    const float* gy = dy.data() + k * plane;
    for (int i = 0; i < plane; i++) {
      j11[i] += gx[i] * gx[i];
      j22[i] += gy[i] * gy[i];
      j12[i] += gx[i] * gy[i];
    }
  }
  for (CMatrix<float>* entry : {&j11, &j22, &j12}) {
    NFilter::recursiveSmoothX(*entry, rho);
    NFilter::recursiveSmoothY(*entry, rho);
  }

  for (int i = 0; i < plane; i++) {
    float a = (j11[i] + j22[i]) * 0.5f;
    float d = (a * a + j12[i] * j12[i]) - j22[i] * j11[i];
    // d is a float difference and can come out slightly negative.
    cornerMap[i] = d < 0.0f ? 0.0f
                            : static_cast<float>(static_cast<double>(a) - std::sqrt(static_cast<double>(d)));
  }
}
