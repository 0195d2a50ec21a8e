// Steps formed in double and rounded to float, in their plain form on one
// float. Results are compared bit for bit, so where a step is done in double
// it is done here, once, and every caller rounds the same way. The vector
// forms, lane by lane the same steps, are in numeric/VectorLanes.h; this
// header needs no intrinsics, so that code without vectors does not parse
// them.
#ifndef NUMERIC_FLOATSTEPS_H
#define NUMERIC_FLOATSTEPS_H

namespace NFloatSteps {

// Rounds a double step back to float; the one place where a value computed
// in double becomes a stored float.
inline float toFloat(double value) { return static_cast<float>(value); }

// The linear blend a (1 - f) + b f: the first product and the sum in double,
// the second product in float, rounded to float. oneMinusF is 1 - f formed
// in double (exact for a float f), given by callers that blend many pairs
// with one fraction.
inline float blend(float a, float b, float f, double oneMinusF) {
  return toFloat(a * oneMinusF + static_cast<double>(b * f));
}
inline float blend(float a, float b, float f) { return blend(a, b, f, 1.0 - static_cast<double>(f)); }

}  // namespace NFloatSteps

#endif
