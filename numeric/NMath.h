// Numeric helpers shared across the system.
#ifndef NUMERIC_NMATH_H
#define NUMERIC_NMATH_H

namespace NMath {

// The float nearest to pi; masks, smoothing, histograms and colour coding
// all read this one value.
constexpr float Pi = 3.1415927f;

}  // namespace NMath

#endif
