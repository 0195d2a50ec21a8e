// The per-pixel part of NRobustDataTerm::addChannel for one instruction-set
// path, compiled once per path by RobustDataTerm.cpp through ForEachPath.h
// (hence no include guard). Every path does the same float operations per
// pixel in the same order.

// Adds (or with kReplace, stores +0 + ...) each pixel's tensor entries to
// planes[J11 .. K23] from its derivatives d[] = ix, iy, iz, ixx, ixy, iyy,
// ixz, iyz, all n floats.
template <bool kReplace>
void tensorPixels(int n, const float* const* d, float* const* planes) {
  const float *ix = d[0], *iy = d[1], *iz = d[2], *ixx = d[3], *ixy = d[4], *iyy = d[5], *ixz = d[6], *iyz = d[7];
  float *j11 = planes[J11], *j22 = planes[J22], *j33 = planes[J33], *j12 = planes[J12], *j13 = planes[J13],
        *j23 = planes[J23];
  float *k11 = planes[K11], *k22 = planes[K22], *k33 = planes[K33], *k12 = planes[K12], *k13 = planes[K13],
        *k23 = planes[K23];
  Lanes::forPixels(n, [&](int i, auto lanes) {
    const auto gx = load(ix + i, lanes), gy = load(iy + i, lanes), gz = load(iz + i, lanes);
    const auto gxx = load(ixx + i, lanes), gxy = load(ixy + i, lanes), gyy = load(iyy + i, lanes);
    const auto gxz = load(ixz + i, lanes), gyz = load(iyz + i, lanes);
    // Each outer product is normalised by its own gradient; the sums under
    // the roots stay float, with a float 1e-6.
    const auto tiny = broadcast(1e-6f, lanes);
    const auto nb = invRoot(1.0, gx * gx + gy * gy + tiny);
    const auto nx = invRoot(1.0, gxx * gxx + gxy * gxy + tiny);
    const auto ny = invRoot(1.0, gxy * gxy + gyy * gyy + tiny);
    // A plane of +0 plus the term is +0 + term; storing that spares the fill.
    auto add = [&](float* p, decltype(gx) term) {
      store(p + i, (kReplace ? broadcast(0.0f, lanes) : load(p + i, lanes)) + term);
    };
    add(j11, nb * (gx * gx));
    add(j22, nb * (gy * gy));
    add(j33, nb * (gz * gz));
    add(j12, nb * gx * gy);
    add(j13, nb * gx * gz);
    add(j23, nb * gy * gz);
    add(k11, nx * (gxx * gxx) + ny * (gxy * gxy));
    add(k22, nx * (gxy * gxy) + ny * (gyy * gyy));
    add(k33, nx * (gxz * gxz) + ny * (gyz * gyz));
    add(k12, (nx * gxx + ny * gyy) * gxy);
    add(k13, nx * gxx * gxz + ny * gxy * gyz);
    add(k23, nx * gxy * gxz + ny * gyy * gyz);
  });
}

void tensorPixels(int n, const float* const* d, float* const* planes, bool replace) {
  if (replace)
    tensorPixels<true>(n, d, planes);
  else
    tensorPixels<false>(n, d, planes);
}
