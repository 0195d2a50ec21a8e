// In-place operations on colour images (planes 0, 1, 2 = R, G, B, 0..255):
// the CIELab conversion and line drawing.

#include "numeric/CTensor.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

void requireColourPlanes(int zSize, const char* operation) {
  if (zSize < 3)
    throw std::invalid_argument(std::string(operation) + " needs an image of three planes, this one has " +
                                std::to_string(zSize));
}

// Each stage of the conversion is evaluated in double from float inputs and
// rounded to float before the next; the trajectory colours compared across
// runs depend on exactly these roundings.

// sRGB transfer function (IEC 61966-2-1) of a sample 0..255.
float linearFromSample(float sample) {
  float s = static_cast<float>(sample * 0.003921569);
  if (s <= 0.04045) return static_cast<float>(s * 0.077399381);
  return static_cast<float>(std::pow((s + 0.055) * 0.9478673, 2.4));
}

// CIE 1976 companding of a white-normalised tristimulus value.
float labCompand(float t) {
  if (t > 0.008856) return static_cast<float>(std::pow(static_cast<double>(t), 0.33333333333));
  return static_cast<float>(7.787 * t + 0.137931034);
}

}  // namespace

template <>
void CTensor<float>::rgbToCielab() {
  requireColourPlanes(mZSize, "rgbToCielab");
  int planeSize = mXSize * mYSize;
  float* red = data();
  float* green = red + planeSize;
  float* blue = red + 2 * planeSize;
  for (int y = 0; y < mYSize; y++)
    for (int x = 0; x < mXSize; x++) {
      int i = x + mXSize * y;
      float r = linearFromSample(red[i]);
      float g = linearFromSample(green[i]);
      float b = linearFromSample(blue[i]);
      float cieX = static_cast<float>(0.4124 * r + 0.3576 * g + 0.1805 * b);
      float cieY = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
      float cieZ = static_cast<float>(0.0193 * r + 0.1192 * g + 0.9505 * b);
      cieX = static_cast<float>(cieX * 1.052111);
      cieZ = static_cast<float>(cieZ * 0.918417);
      float fX = labCompand(cieX);
      float fY = labCompand(cieY);
      float fZ = labCompand(cieZ);
      // The two differences stay in float; only the scalings are in double.
      float aDifference = fX - fY;
      float bDifference = fY - fZ;
      red[i] = static_cast<float>((295.8 * fY - 40.8) * 1000.0 / 255.0);
      green[i] = static_cast<float>(aDifference * 637.5 + 128.0);
      blue[i] = static_cast<float>(bDifference * 255.0 + 128.0);
    }
}

template <>
void CTensor<float>::drawLine(int x1, int y1, int x2, int y2, float c0, float c1, float c2) {
  requireColourPlanes(mZSize, "drawLine");
  int planeSize = mXSize * mYSize;
  auto set = [&](int x, int y) {
    int i = x + mXSize * y;
    mData[i] = c0;
    mData[i + planeSize] = c1;
    mData[i + 2 * planeSize] = c2;
  };
  // Only the part of a coordinate range inside 0 .. size - 1 can be drawn;
  // clipping the loop to it gives the same pixels without walking (or
  // overflowing) a range far outside the image.
  auto clippedRange = [](int a, int b, int size, int& from, int& to) {
    from = a < b ? a : b;
    to = a < b ? b : a;
    if (from < 0) from = 0;
    if (to > size - 1) to = size - 1;
    return from <= to;
  };
  int from, to;

  if (x1 == x2) {
    if (x1 < 0 || x1 >= mXSize || !clippedRange(y1, y2, mYSize, from, to)) return;
    for (int y = from; y <= to; y++) set(x1, y);
    return;
  }
  if (y1 == y2) {
    if (y1 < 0 || y1 >= mYSize || !clippedRange(x1, x2, mXSize, from, to)) return;
    for (int x = from; x <= to; x++) set(x, y1);
    return;
  }

  // Differences of ints in 64 bits: they may not fit in an int.
  float slope = static_cast<float>(static_cast<std::int64_t>(y1) - y2) /
                static_cast<float>(static_cast<std::int64_t>(x1) - x2);
  // The position along the minor axis: the offset times the (inverse) slope
  // in float, the sum with the start's pixel centre in double, truncated
  // toward zero. It is compared as a double before the conversion, as it
  // may lie far outside the image.
  auto minorCoordinate = [](int major, int majorStart, int minorStart, float factor, int size, int& result) {
    float offset = static_cast<float>(static_cast<std::int64_t>(major) - majorStart) * factor;
    double position = offset + (minorStart + 0.5);
    if (!(position > -1.0 && position < size)) return false;
    result = static_cast<int>(position);
    return true;
  };
  if (std::fabs(slope) > 1.0f) {
    float inverse = 1.0f / slope;
    if (!clippedRange(y1, y2, mYSize, from, to)) return;
    for (int y = from; y <= to; y++) {
      int x;
      if (minorCoordinate(y, y1, x1, inverse, mXSize, x)) set(x, y);
    }
  } else {
    if (!clippedRange(x1, x2, mXSize, from, to)) return;
    for (int x = from; x <= to; x++) {
      int y;
      if (minorCoordinate(x, x1, y1, slope, mYSize, y)) set(x, y);
    }
  }
}
