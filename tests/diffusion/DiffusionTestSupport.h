// Fixtures and reference pieces shared by the diffusion tests: random data,
// sums of arrays, the per-channel loop of the multichannel references, the
// drivers' time cases, and the dense systems of the linear-system
// references.
#ifndef TESTS_DIFFUSION_DIFFUSIONTESTSUPPORT_H
#define TESTS_DIFFUSION_DIFFUSIONTESTSUPPORT_H

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "diffusion/DriverLoop.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CTensor4D.h"

namespace diffusion_test {

// Uniform values in [lo, hi): from a stream that several fixtures share, or
// from a generator of the array's own.
template <class Array>
void fillRandom(Array& a, std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> dist(lo, hi);
  for (int i = 0; i < a.size(); i++) a[i] = dist(rng);
}

template <class Array>
void fillRandom(Array& a, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  fillRandom(a, rng, lo, hi);
}

inline CMatrix<float> randomMatrix(int X, int Y, std::mt19937& rng, float lo, float hi) {
  CMatrix<float> m(X, Y);
  fillRandom(m, rng, lo, hi);
  return m;
}

inline CMatrix<float> randomMatrix(int X, int Y, unsigned seed, float lo, float hi) {
  CMatrix<float> m(X, Y);
  fillRandom(m, seed, lo, hi);
  return m;
}

inline CTensor<float> randomTensor(int X, int Y, int Z, std::mt19937& rng, float lo, float hi) {
  CTensor<float> t(X, Y, Z);
  fillRandom(t, rng, lo, hi);
  return t;
}

// The sum in double, in storage order.
template <class Array>
double sum(const Array& a) {
  double s = 0.0;
  for (int i = 0; i < a.size(); i++) s += a[i];
  return s;
}

// The channel loop of the multichannel references is the library's own.
using diffusion_detail::forEachChannel;

// Total times of the drivers with time step 1: ceilf(T / tau) steps, T
// itself when below tau, none for a count that cannot be run. 2.2 tells the
// ceiling from rounding, 3 from one step more.
struct DriverCase {
  float T;
  int steps;
  float stepLength;  // with tau = 1
};

const DriverCase kDriverCases[] = {
    {0.0f, 0, 0.0f},   {0.3f, 1, 0.3f},   {3.0f, 3, 1.0f},
    {2.5f, 3, 1.0f},   {2.2f, 3, 1.0f},   {-0.5f, 1, -0.5f}, {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
    {std::numeric_limits<float>::infinity(), 0, 0.0f},
};

using DenseMatrix = std::vector<std::vector<double>>;

// The n x n identity, to which links are added.
inline DenseMatrix identity(int n) {
  DenseMatrix M(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; i++) M[i][i] = 1.0;
  return M;
}

// Adds the diffusion operator's part of the link p-q with weight w.
inline void addLink(DenseMatrix& M, int p, int q, double w) {
  M[p][p] += w;
  M[q][q] += w;
  M[p][q] -= w;
  M[q][p] -= w;
}

// Solves M x = b by Gaussian elimination with partial pivoting, in double.
inline std::vector<double> denseSolve(DenseMatrix M, std::vector<double> b) {
  int n = static_cast<int>(b.size());
  for (int k = 0; k < n; k++) {
    int pivot = k;
    for (int i = k + 1; i < n; i++)
      if (std::fabs(M[i][k]) > std::fabs(M[pivot][k])) pivot = i;
    std::swap(M[k], M[pivot]);
    std::swap(b[k], b[pivot]);
    for (int i = k + 1; i < n; i++) {
      double f = M[i][k] / M[k][k];
      for (int j = k; j < n; j++) M[i][j] -= f * M[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; i--) {
    double s = b[i];
    for (int j = i + 1; j < n; j++) s -= M[i][j] * x[j];
    x[i] = s / M[i][i];
  }
  return x;
}

}  // namespace diffusion_test

#endif
