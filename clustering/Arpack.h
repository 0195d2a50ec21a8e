// The symmetric reverse-communication routines of ARPACK (Fortran calling
// convention: every argument by address, string lengths passed last).
#ifndef CLUSTERING_ARPACK_H
#define CLUSTERING_ARPACK_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

extern "C" {
void dsaupd_(int* ido, const char* bmat, int* n, const char* which, int* nev, double* tol, double* resid,
             int* ncv, double* v, int* ldv, int* iparam, int* ipntr, double* workd, double* workl,
             int* lworkl, int* info, std::size_t bmatLength, std::size_t whichLength);
void dseupd_(int* rvec, const char* howmny, int* select, double* d, double* z, int* ldz, double* sigma,
             const char* bmat, int* n, const char* which, int* nev, double* tol, double* resid, int* ncv,
             double* v, int* ldv, int* iparam, int* ipntr, double* workd, double* workl, int* lworkl,
             int* info, std::size_t howmnyLength, std::size_t bmatLength, std::size_t whichLength);
}

namespace NArpack {

// y = OP x for vectors of the problem's length.
using Operator = std::function<void(const double* x, double* y)>;

struct Result {
  bool ok = false;
  std::string error;               // why the solve failed, when it did
  std::vector<double> eigenvalues; // nev values, ascending
  std::vector<double> vectors;     // nev columns of length n, column-major
};

// One symmetric standard eigenproblem (mode 1, exact shifts) solved the way
// all spectral routines of the system drive ARPACK.
Result solveSymmetric(int n, const char* which, int nev, double tol, int ncv, int maxitr, const Operator& op);

}  // namespace NArpack

#endif
