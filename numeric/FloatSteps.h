// Steps formed in double and rounded to float. Results are compared bit for
// bit, so where a step is done in double it is done here, once, and every
// caller rounds the same way. Each step is written once on a float lane
// value (numeric/VectorLanes.h): on a float for the plain code, on vectors
// lane by lane the same for the kernels.
#ifndef NUMERIC_FLOATSTEPS_H
#define NUMERIC_FLOATSTEPS_H

#include "numeric/VectorLanes.h"

namespace NFloatSteps {

// Rounds a double step back to float; the one place where a value computed
// in double becomes a stored float.
inline float toFloat(double value) { return static_cast<float>(value); }

// The linear blend a (1 - f) + b f: the first product and the sum in double,
// the second product in float, rounded to float. oneMinusF is 1 - f formed
// in double (exact for a float f), given by callers that blend many pairs
// with one fraction.
template <class V>
NLANES_INLINE V blend(const V& a, const V& b, const V& f, const NLanes::Wide<V>& oneMinusF) {
  return NLanes::narrow(NLanes::widen(a) * oneMinusF + NLanes::widen(b * f));
}
template <class V>
NLANES_INLINE V blend(const V& a, const V& b, const V& f) {
  return blend(a, b, f, 1.0 - NLanes::widen(f));
}

}  // namespace NFloatSteps

#endif
