// Exact squared Euclidean distance transform (lower envelope of parabolas,
// one axis at a time). The callers mark points with 0 and everything else
// with 1e20 and compare the result with squared distances, so no root is
// ever taken.
#ifndef SEGMENTATION_DISTANCETRANSFORM_H
#define SEGMENTATION_DISTANCETRANSFORM_H

#include "numeric/CMatrix.h"
#include "numeric/CVector.h"

// One line: d gets a fresh buffer of n elements with
// d[q] = min over p of ((q - p)^2 + f[p]); f is read at 0 ... n - 1.
void dt(CVector<float>& f, CVector<float>& d, int n);

// In place: every element becomes min over all elements p of
// (cost(p) + squared distance to p); columns first, then rows.
void euclideanDistanceTransform(CMatrix<float>& m);

#endif
