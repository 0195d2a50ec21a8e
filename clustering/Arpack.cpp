/*
 * Drives ARPACK's symmetric reverse-communication solver for a standard eigenproblem. dsaupd_ is
 * called repeatedly, and whenever it asks for a product the caller's operator maps one slice of
 * workd into another. dseupd_ then extracts the eigenvalues and eigenvectors from the same shared
 * work arrays, so it must follow a successful dsaupd_ loop. Every failure comes back as a message
 * in Result.
 */
#include "clustering/Arpack.h"

#include <cstring>

namespace NArpack {

Result solveSymmetric(int n, const char* which, int nev, double tol, int ncv, int maxitr, const Operator& op) {
  Result result;
  int ido = 0;
  const char bmat[] = "I";
  int info = 0;  // the solver picks its own start vector
  int ldv = n;
  // This is the workspace length dsaupd_ requires; for example, ncv 5 gives 5 * 13 = 65.
  int lworkl = ncv * (ncv + 8);
  // Value-initialised so that nothing the solver leaves unwritten is ever
  // read as a result.
  std::vector<double> resid(n), v(static_cast<std::size_t>(n) * ncv), workd(3 * static_cast<std::size_t>(n)),
      workl(lworkl), d(2 * ncv);
  int iparam[11] = {};
  int ipntr[11] = {};
  std::vector<int> select(ncv);
  iparam[0] = 1;  // exact shifts
  iparam[2] = maxitr;
  iparam[6] = 1;  // mode 1: regular

  for (;;) {
    dsaupd_(&ido, bmat, &n, which, &nev, &tol, resid.data(), &ncv, v.data(), &ldv, iparam, ipntr, workd.data(),
            workl.data(), &lworkl, &info, 1, std::strlen(which));
    // Only ido -1 and 1 request y = OP x; any other value, including completion, leaves the loop.
    if (ido != -1 && ido != 1) break;
    // ipntr holds Fortran 1-based offsets into workd, hence the -1.
    op(workd.data() + ipntr[0] - 1, workd.data() + ipntr[1] - 1);
  }
  if (info == 1) {
    result.error = "eigen-solver did not converge within " + std::to_string(maxitr) + " iterations";
    return result;
  }
  if (info != 0) {
    result.error = "eigen-solver refused the problem (dsaupd info " + std::to_string(info) + ")";
    return result;
  }

  int rvec = 1;
  const char howmny[] = "A";
  double sigma = 0.0;  // unused in mode 1
  int infoPost = 0;
  // v is passed as both z and v, so the eigenvectors overwrite the Lanczos basis in place.
  dseupd_(&rvec, howmny, select.data(), d.data(), v.data(), &ldv, &sigma, bmat, &n, which, &nev, &tol,
          resid.data(), &ncv, v.data(), &ldv, iparam, ipntr, workd.data(), workl.data(), &lworkl, &infoPost, 1, 1,
          std::strlen(which));
  if (infoPost != 0) {
    result.error = "eigen-solver post-processing failed (dseupd info " + std::to_string(infoPost) + ")";
    return result;
  }
  result.ok = true;
  result.eigenvalues.assign(d.begin(), d.begin() + nev);
  result.vectors.assign(v.begin(), v.begin() + static_cast<std::size_t>(n) * nev);
  return result;
}

}  // namespace NArpack
