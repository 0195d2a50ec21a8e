// Separable filtering along one axis: correlation with a mask (mirrored
// borders), box means and the recursive Gaussian.
//
// The axis of `filter` is chosen by where the mask stands among the
// arguments; the int arguments carry no value and only fill the other
// positions (callers pass 1). Destinations must already have the source's
// extents; nothing here resizes them.
#ifndef NUMERIC_NFILTER_H
#define NUMERIC_NFILTER_H

#include <cstdint>
#include <utility>

#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CVector.h"
#include "numeric/Errors.h"
#include "numeric/NFilterKernels.h"

namespace NFilter {

// Correlation: out(p) = sum over k of tap[k] * in(m(p + k - origin)), summed
// in float from 0 in increasing k, with the edge sample repeated at both
// ends (in(-1) = in(0), in(N) = in(N - 1)).
template <class T> void filter(const CVector<T>& source, CVector<T>& dest, const CFilter<T>& mask);
template <class T> void filter(const CMatrix<T>& source, CMatrix<T>& dest, const CFilter<T>& mask, int);
template <class T> void filter(const CMatrix<T>& source, CMatrix<T>& dest, int, const CFilter<T>& mask);
template <class T> void filter(const CTensor<T>& source, CTensor<T>& dest, const CFilter<T>& mask, int, int);
template <class T> void filter(const CTensor<T>& source, CTensor<T>& dest, int, const CFilter<T>& mask, int);
template <class T> void filter(const CTensor<T>& source, CTensor<T>& dest, int, int, const CFilter<T>& mask);
template <class T> void filter(CMatrix<T>& data, const CFilter<T>& mask, int);
template <class T> void filter(CMatrix<T>& data, int, const CFilter<T>& mask);
template <class T> void filter(CTensor<T>& data, const CFilter<T>& mask, int, int);
template <class T> void filter(CTensor<T>& data, int, const CFilter<T>& mask, int);

// Recursive (Deriche-type) Gaussian, in place, every row (X) or column (Y)
// of every channel. The start values of the two passes are not the steady
// state of a constant line, so the two ends of a line come out differently.
void recursiveSmoothX(CMatrix<float>& data, float sigma);
void recursiveSmoothY(CMatrix<float>& data, float sigma);
void recursiveSmoothX(CTensor<float>& data, float sigma);
void recursiveSmoothY(CTensor<float>& data, float sigma);

// Box means with a running sum. The tensor forms cut the window at the ends
// and divide by the samples inside (an even width acts as the next odd one);
// the matrix forms mirror the ends and divide by the width. Source and
// destination must be different arrays of the same extents.
void boxFilterX(const CTensor<float>& source, CTensor<float>& dest, int width);
void boxFilterY(const CTensor<float>& source, CTensor<float>& dest, int width);
void boxFilterX(const CMatrix<float>& source, CMatrix<float>& dest, int width);
void boxFilterY(const CMatrix<float>& source, CMatrix<float>& dest, int width);
// boxFilterX and then boxFilterY of a tensor in place, plane by plane: their
// bits through one plane of work memory instead of a second tensor.
void boxFilterXY(CTensor<float>& data, int width);

// ---------------------------------------------------------------------------

namespace detail {

// The float correlation the filters run, defined in NFilter.cpp: the sums
// of correlatePlain (NFilterKernels.h), several outputs at a time in the
// lanes of the instruction-set path NCpu::current() names. Source and
// destination must not overlap.
void correlate(const float* source, float* dest, int outer, int n, int inner, const CFilter<float>& mask);

template <class T>
void correlate(const T* source, T* dest, int outer, int n, int inner, const CFilter<T>& mask) {
  correlatePlain(source, dest, outer, n, inner, mask);
}

// A band of rows, first .. end - 1.
struct RowRange {
  int first, end;
};

// The rows of an n-row array that output rows p0 .. p1 - 1 of its
// correlation along the rows read (the outputs themselves included, so that
// a band of derivatives and the band they are taken from share one range).
RowRange rowsRead(int p0, int p1, int n, const CFilter<float>& mask);

// Output rows p0 .. p1 - 1 of the correlation along the rows of an n-row
// array of `inner` floats a row (correlate with outer 1), row p into
// dest + (p - p0) inner, with the same sums. source holds the array's rows
// from `held` on, row r at source + (r - held) inner, among them every row
// rowsRead(p0, p1, n, mask) names: a band of an array can be filtered from
// a band of its source.
void correlateRows(const float* source, int held, float* dest, int p0, int p1, int n, int inner,
                   const CFilter<float>& mask);

}  // namespace detail

template <class T>
void filter(const CVector<T>& source, CVector<T>& dest, const CFilter<T>& mask) {
  if (source.size() != dest.size()) throw EFilterIncompatibleSize(source.size(), dest.size());
  detail::correlate(source.data(), dest.data(), 1, source.size(), 1, mask);
}

template <class T>
void filter(const CMatrix<T>& source, CMatrix<T>& dest, const CFilter<T>& mask, int) {
  if (source.xSize() != dest.xSize() || source.ySize() != dest.ySize())
    throw EFilterIncompatibleSize(source.size(), dest.size());
  detail::correlate(source.data(), dest.data(), source.ySize(), source.xSize(), 1, mask);
}

template <class T>
void filter(const CMatrix<T>& source, CMatrix<T>& dest, int, const CFilter<T>& mask) {
  if (source.xSize() != dest.xSize() || source.ySize() != dest.ySize())
    throw EFilterIncompatibleSize(source.size(), dest.size());
  detail::correlate(source.data(), dest.data(), 1, source.ySize(), source.xSize(), mask);
}

template <class T>
void filter(const CTensor<T>& source, CTensor<T>& dest, const CFilter<T>& mask, int, int) {
  if (source.xSize() != dest.xSize() || source.ySize() != dest.ySize() || source.zSize() != dest.zSize())
    throw EFilterIncompatibleSize(source.size(), dest.size());
  detail::correlate(source.data(), dest.data(), source.ySize() * source.zSize(), source.xSize(), 1, mask);
}

template <class T>
void filter(const CTensor<T>& source, CTensor<T>& dest, int, const CFilter<T>& mask, int) {
  if (source.xSize() != dest.xSize() || source.ySize() != dest.ySize() || source.zSize() != dest.zSize())
    throw EFilterIncompatibleSize(source.size(), dest.size());
  detail::correlate(source.data(), dest.data(), source.zSize(), source.ySize(), source.xSize(), mask);
}

template <class T>
void filter(const CTensor<T>& source, CTensor<T>& dest, int, int, const CFilter<T>& mask) {
  if (source.xSize() != dest.xSize() || source.ySize() != dest.ySize() || source.zSize() != dest.zSize())
    throw EFilterIncompatibleSize(source.size(), dest.size());
  detail::correlate(source.data(), dest.data(), 1, source.zSize(), source.xSize() * source.ySize(), mask);
}

template <class T>
void filter(CMatrix<T>& data, const CFilter<T>& mask, int) {
  CMatrix<T> result(data.xSize(), data.ySize());
  filter(data, result, mask, 1);
  data = std::move(result);
}

template <class T>
void filter(CMatrix<T>& data, int, const CFilter<T>& mask) {
  CMatrix<T> result(data.xSize(), data.ySize());
  filter(data, result, 1, mask);
  data = std::move(result);
}

template <class T>
void filter(CTensor<T>& data, const CFilter<T>& mask, int, int) {
  CTensor<T> result(data.xSize(), data.ySize(), data.zSize());
  filter(data, result, mask, 1, 1);
  data = std::move(result);
}

template <class T>
void filter(CTensor<T>& data, int, const CFilter<T>& mask, int) {
  CTensor<T> result(data.xSize(), data.ySize(), data.zSize());
  filter(data, result, 1, mask, 1);
  data = std::move(result);
}

}  // namespace NFilter

#endif
