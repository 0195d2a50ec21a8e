// Coarse-to-fine variational flow: the smoothness weights, the level solver
// and the pyramid driver of COpticFlow.
//
// Every result is compared bit for bit, so the order of each float sum, the
// neighbour order of the sweeps and the steps done in double are kept as
// they are on purpose.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/VariationalPyramid.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

namespace {

// Rounds a double step back to float; the one place where a value computed
// in double becomes a stored float.
inline float toFloat(double value) { return static_cast<float>(value); }

// Per-pixel steps in two forms, one float or four floats (F4). SSE2
// addition, multiplication, division, square root and conversion are each
// correctly rounded, so a lane gives the bits of the scalar step; every
// expression keeps the scalar grouping. forPixels runs a body four pixels
// at a time and the remainder one by one.
using F4 = __m128;

inline float load(const float* p, float) { return *p; }
inline F4 load(const float* p, F4) { return _mm_loadu_ps(p); }
inline void store(float* p, float value) { *p = value; }
inline void store(float* p, F4 value) { _mm_storeu_ps(p, value); }
inline float broadcast(float value, float) { return value; }
inline F4 broadcast(float value, F4) { return _mm_set1_ps(value); }

template <class Body>
inline void forPixels(int n, Body body) {
  int i = 0;
  for (; i + 4 <= n; i += 4) body(i, F4());
  for (; i < n; i++) body(i, 0.0f);
}

// numerator / sqrt(value), value widened to double, rounded to float.
inline float invRoot(double numerator, float value) {
  return toFloat(numerator / std::sqrt(static_cast<double>(value)));
}
inline F4 invRoot(double numerator, F4 value) {
  const __m128d num = _mm_set1_pd(numerator);
  const __m128d lo = _mm_div_pd(num, _mm_sqrt_pd(_mm_cvtps_pd(value)));
  const __m128d hi = _mm_div_pd(num, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(value, value))));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// numerator / sqrt(value + 1e-6) with the sum, the root and the quotient in
// double, rounded to float.
inline float robustWeight(double numerator, float value) {
  return toFloat(numerator / std::sqrt(static_cast<double>(value) + 1e-6));
}
inline F4 robustWeight(double numerator, F4 value) {
  const __m128d num = _mm_set1_pd(numerator), offset = _mm_set1_pd(1e-6);
  const __m128d lo = _mm_div_pd(num, _mm_sqrt_pd(_mm_add_pd(_mm_cvtps_pd(value), offset)));
  const __m128d hi =
      _mm_div_pd(num, _mm_sqrt_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(value, value)), offset)));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// Residual of a quadratic form, quadratic + 2 * linear, the doubling and
// the sum in double, rounded to float, then negative values set to 0 (a
// NaN or -0 is kept, as by the comparison).
inline float residual(float quadratic, float linear) {
  const float r = toFloat(static_cast<double>(quadratic) + 2.0 * static_cast<double>(linear));
  return r < 0.0f ? 0.0f : r;
}
inline F4 residual(F4 quadratic, F4 linear) {
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d lo = _mm_add_pd(_mm_cvtps_pd(quadratic), _mm_mul_pd(two, _mm_cvtps_pd(linear)));
  const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(quadratic, quadratic)),
                                _mm_mul_pd(two, _mm_cvtps_pd(_mm_movehl_ps(linear, linear))));
  const F4 r = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  return _mm_andnot_ps(_mm_cmplt_ps(r, _mm_setzero_ps()), r);
}

// Truncation toward zero of a double that may be out of int range or NaN;
// such values (never met with the callers' parameters) give 0.
inline int truncToInt(double value) {
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<int>(value);
}

void scalePlane(CTensor<float>& tensor, int z, float factor) {
  float* plane = tensor.data() + tensor.xSize() * tensor.ySize() * z;
  int n = tensor.xSize() * tensor.ySize();
  for (int i = 0; i < n; i++) plane[i] *= factor;
}


// In-place SOR sweeps over a level in lexicographic (Gauss-Seidel) order,
// four rows at a time. Rows 4g..4g+3 form a group; the group is stored
// skewed, row 4g+k shifted right by k, so that one cell of four floats holds
// the anti-diagonal (x, 4g), (x-1, 4g+1), (x-2, 4g+2), (x-3, 4g+3). Those
// four pixels do not neighbour each other, and each of them finds its left
// and upper neighbours already updated and its right and lower neighbours
// not yet, exactly as in a pixel-by-pixel sweep. Every pixel therefore goes
// through the same float operations in the same order, four at a time; no
// sum is reordered. Consecutive sweeps run as a pipeline on neighbouring
// groups, staggered by kLag cells: a lane-0 pixel finds its upper neighbour
// in the group above three cells ahead, a lane-3 pixel its lower one in the
// group below three cells behind, so a lag of four cells keeps every read
// on the value the one-by-one order would give.
//
// Pixels outside the level (border cells, rows past the last one) have all
// terms 0 and a zero lane mask, so they stay exactly +0; a missing
// neighbour has link weight 0 and neighbour difference 0, whose term
// 0 * (0 + 0) = +0 leaves every partial sum unchanged (a sum started from
// +0 never is -0).
class SkewedSweep {
public:
  SkewedSweep(int w, int h)
      : mW(w), mH(h), mGroups((h + 3) / 4), mCols(w + kPad + 6),
        mCells(static_cast<size_t>(mGroups + 2) * mCols), mDu(mCells.size() * 4, 0.0f),
        mDv(mCells.size() * 4, 0.0f) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t all = 0xffffffffu;
        std::memcpy(&cellOf(x, y).valid[y & 3], &all, sizeof all);
      }
  }

  // Level terms: neighbour differences of the flow entering the level and
  // the off-diagonal data terms.
  void setLevelTerms(const float* u, const float* v, const float* j12, const float* j13, const float* j23,
                     const float* k12, const float* k13, const float* k23) {
    const int w = mW, h = mH;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int i = x + w * y;
        const int k = y & 3;
        Cell& c = cellOf(x, y);
        if (x > 0) { c.ul[k] = u[i - 1] - u[i]; c.vl[k] = v[i - 1] - v[i]; }
        if (y > 0) { c.uu[k] = u[i - w] - u[i]; c.vu[k] = v[i - w] - v[i]; }
        if (x < w - 1) { c.ur[k] = u[i + 1] - u[i]; c.vr[k] = v[i + 1] - v[i]; }
        if (y < h - 1) { c.ud[k] = u[i + w] - u[i]; c.vd[k] = v[i + w] - v[i]; }
        c.j12[k] = j12[i]; c.j13[k] = j13[i]; c.j23[k] = j23[i];
        c.k12[k] = k12[i]; c.k13[k] = k13[i]; c.k23[k] = k23[i];
      }
  }

  // Terms of one outer iteration. The relaxation factors omega / diagonal
  // are formed here once instead of in every sweep; the diagonal sums the
  // link weights in the sweep's neighbour order left, up, right, down.
  void setIterationTerms(const float* dx, const float* dy, const float* wD, const float* wG, const float* j11,
                         const float* j22, const float* k11, const float* k22, const float* sw, const float* su,
                         const float* sv, float omega) {
    const int w = mW, h = mH;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int i = x + w * y;
        const int k = y & 3;
        Cell& c = cellOf(x, y);
        float ns = 0.0f;
        if (x > 0) { c.wl[k] = dx[i - 1]; ns += dx[i - 1]; }
        if (y > 0) { c.wu[k] = dy[i - w]; ns += dy[i - w]; }
        if (x < w - 1) { c.wr[k] = dx[i]; ns += dx[i]; }
        if (y < h - 1) { c.wd[k] = dy[i]; ns += dy[i]; }
        const float d = wD[i], g = wG[i];
        c.d[k] = d;
        c.g[k] = g;
        c.cu[k] = omega / (((d * j11[i] + ns) + g * k11[i]) + sw[i]);
        c.cv[k] = omega / (((d * j22[i] + ns) + g * k22[i]) + sw[i]);
        c.su[k] = su[i];
        c.sv[k] = sv[i];
      }
  }

  void getIncrement(float* du, float* dv) const {
    for (int y = 0; y < mH; y++)
      for (int x = 0; x < mW; x++) {
        const size_t j = cellIndex(x, y) * 4 + (y & 3);
        du[x + mW * y] = mDu[j];
        dv[x + mW * y] = mDv[j];
      }
  }

  // `count` sweeps, pipelined: in round r sweep s works on group r - s,
  // kLag cells behind sweep s - 1 on the group below. Sweep s then finds
  // sweep s - 1's values below and to the right and its own above and to
  // the left, as in sweeps run one after the other, while the few groups in
  // flight stay in cache and give independent chains of operations.
  void sweeps(int count, float oneMinusOmega) {
    if (count <= 0) return;
    const __m128 om1 = _mm_set1_ps(oneMinusOmega);
    const int first = kPad, last = kPad + mW + 2;  // columns holding pixels
    for (int r = 1; r <= mGroups + count - 1; r++) {
      const int sFirst = std::max(0, r - mGroups), sLast = std::min(count - 1, r - 1);
      for (int t = first + sFirst * kLag; t <= last + sLast * kLag; t++)
        for (int sw = sFirst; sw <= sLast; sw++) {
          const int c = t - sw * kLag;
          if (c >= first && c <= last) updateCell(static_cast<size_t>(r - sw) * mCols + c, om1);
        }
    }
  }

private:
  static constexpr int kPad = 4;       // columns before the first pixel column
  static constexpr int kLag = 4;       // cells between pipelined sweeps

  struct alignas(16) Cell {
    float wl[4], wu[4], wr[4], wd[4];  // link weights to left, upper, right, lower neighbour
    float ul[4], uu[4], ur[4], ud[4];  // u(n) - u of the flow entering the level
    float vl[4], vu[4], vr[4], vd[4];  // v(n) - v
    float j12[4], j13[4], j23[4], k12[4], k13[4], k23[4];
    float d[4], g[4];                  // robust data weights wD, wG
    float cu[4], cv[4];                // omega / diagonal for du and dv
    float su[4], sv[4];                // matching sums
    float valid[4];                    // all bits set for a pixel of the level, 0 otherwise
  };

  size_t cellIndex(int x, int y) const {
    return static_cast<size_t>(y / 4 + 1) * mCols + static_cast<size_t>(x + (y & 3) + kPad);
  }
  Cell& cellOf(int x, int y) { return mCells[cellIndex(x, y)]; }

  [[gnu::always_inline]] inline void updateCell(size_t idx, __m128 om1) {
    const Cell& s = mCells[idx];
    float* pu = mDu.data() + 4 * idx;
    float* pv = mDv.data() + 4 * idx;
    const size_t up = 4 * (mCols - 3);    // to the cell of the group above holding the upper neighbour of lane 0
    const size_t down = 4 * (mCols - 3);  // to the cell of the group below holding the lower neighbour of lane 3
    const __m128 zero = _mm_setzero_ps();

    const __m128 uL = _mm_loadu_ps(pu - 4), uR = _mm_loadu_ps(pu + 4);
    const __m128 vL = _mm_loadu_ps(pv - 4), vR = _mm_loadu_ps(pv + 4);
    const __m128 uUp = upper(_mm_loadu_ps(pu - up), uL), vUp = upper(_mm_loadu_ps(pv - up), vL);
    const __m128 uDn = lower(uR, _mm_loadu_ps(pu + down)), vDn = lower(vR, _mm_loadu_ps(pv + down));

    const __m128 wl = _mm_load_ps(s.wl), wu = _mm_load_ps(s.wu), wr = _mm_load_ps(s.wr), wd = _mm_load_ps(s.wd);
    __m128 nu = _mm_add_ps(zero, _mm_mul_ps(wl, _mm_add_ps(uL, _mm_load_ps(s.ul))));
    nu = _mm_add_ps(nu, _mm_mul_ps(wu, _mm_add_ps(uUp, _mm_load_ps(s.uu))));
    nu = _mm_add_ps(nu, _mm_mul_ps(wr, _mm_add_ps(uR, _mm_load_ps(s.ur))));
    nu = _mm_add_ps(nu, _mm_mul_ps(wd, _mm_add_ps(uDn, _mm_load_ps(s.ud))));
    __m128 nv = _mm_add_ps(zero, _mm_mul_ps(wl, _mm_add_ps(vL, _mm_load_ps(s.vl))));
    nv = _mm_add_ps(nv, _mm_mul_ps(wu, _mm_add_ps(vUp, _mm_load_ps(s.vu))));
    nv = _mm_add_ps(nv, _mm_mul_ps(wr, _mm_add_ps(vR, _mm_load_ps(s.vr))));
    nv = _mm_add_ps(nv, _mm_mul_ps(wd, _mm_add_ps(vDn, _mm_load_ps(s.vd))));

    const __m128 d = _mm_load_ps(s.d), g = _mm_load_ps(s.g);
    const __m128 j12 = _mm_load_ps(s.j12), k12 = _mm_load_ps(s.k12);
    const __m128 valid = _mm_load_ps(s.valid);
    const __m128 u0 = _mm_loadu_ps(pu), v0 = _mm_loadu_ps(pv);
    __m128 tu = _mm_sub_ps(nu, _mm_mul_ps(d, _mm_add_ps(_mm_mul_ps(j12, v0), _mm_load_ps(s.j13))));
    tu = _mm_sub_ps(tu, _mm_mul_ps(g, _mm_add_ps(_mm_mul_ps(k12, v0), _mm_load_ps(s.k13))));
    tu = _mm_sub_ps(tu, _mm_load_ps(s.su));
    const __m128 un = _mm_and_ps(_mm_add_ps(_mm_mul_ps(om1, u0), _mm_mul_ps(_mm_load_ps(s.cu), tu)), valid);
    __m128 tv = _mm_sub_ps(nv, _mm_mul_ps(d, _mm_add_ps(_mm_mul_ps(j12, un), _mm_load_ps(s.j23))));
    tv = _mm_sub_ps(tv, _mm_mul_ps(g, _mm_add_ps(_mm_mul_ps(k12, un), _mm_load_ps(s.k23))));
    tv = _mm_sub_ps(tv, _mm_load_ps(s.sv));
    const __m128 vn = _mm_and_ps(_mm_add_ps(_mm_mul_ps(om1, v0), _mm_mul_ps(_mm_load_ps(s.cv), tv)), valid);
    _mm_storeu_ps(pu, un);
    _mm_storeu_ps(pv, vn);
  }

  // Upper neighbours of a cell: lane 0 from lane 3 of the group above,
  // lanes 1..3 from lanes 0..2 of the left cell.
  static __m128 upper(__m128 above, __m128 left) {
    const __m128 t = _mm_shuffle_ps(above, left, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(t, left, _MM_SHUFFLE(2, 1, 2, 0));
  }
  // Lower neighbours: lanes 0..2 from lanes 1..3 of the right cell, lane 3
  // from lane 0 of the group below.
  static __m128 lower(__m128 right, __m128 below) {
    const __m128 t = _mm_shuffle_ps(right, below, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(right, t, _MM_SHUFFLE(2, 0, 2, 1));
  }

  int mW, mH, mGroups, mCols;
  std::vector<Cell> mCells;  // per-pixel sweep terms, value-initialised to 0
  std::vector<float> mDu;    // du in the skewed layout, 4 floats per cell
  std::vector<float> mDv;    // dv likewise
};

}  // namespace

int NVariationalPyramid::maxLevel(int width, int height, float eta) {
  const float shorter = static_cast<float>(std::min(width, height));
  const float ratio = 15.0f / shorter;
  return std::max(0, truncToInt(std::log(static_cast<double>(ratio)) / std::log(static_cast<double>(eta))));
}

int NVariationalPyramid::levelSide(int side, float eta, int level) {
  return truncToInt(std::ceil(static_cast<double>(side) * std::pow(static_cast<double>(eta), level)));
}

std::vector<NVariationalPyramid::Pass> NVariationalPyramid::passes(int width, int height, float eta) {
  std::vector<Pass> result;
  const int top = maxLevel(width, height, eta);
  for (int pass = top; pass >= -5; pass--) {
    Pass p;
    p.pass = pass;
    p.level = std::max(pass, 0);
    p.width = levelSide(width, eta, p.level);
    p.height = levelSide(height, eta, p.level);
    p.nextWidth = levelSide(width, eta, p.level + 1);
    p.nextHeight = levelSide(height, eta, p.level + 1);
    if (p.width == p.nextWidth && p.height == p.nextHeight) continue;
    result.push_back(p);
  }
  return result;
}

void COpticFlow::diffusivity(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dx, CMatrix<float>& dy,
                             CMatrix<float>* confidence, float epsilon) {
  const int w = flow.xSize();
  const int h = flow.ySize();
  const int n = w * h;
  CDerivative<float> central(3);
  CMatrix<float> u(w, h);        // flow + increment of one channel
  CMatrix<float> uDeriv(w, h);   // its central difference along y, then x
  dx.fill(0.0f);
  dy.fill(0.0f);
  float* pdx = dx.data();
  float* pdy = dy.data();
  const float* pu = u.data();
  const float* pd = uDeriv.data();
  for (int c = 0; c < 2; c++) {
    const float* f = flow.data() + n * c;
    const float* inc = increment.data() + n * c;
    forPixels(n, [&](int i, auto lanes) { store(u.data() + i, load(f + i, lanes) + load(inc + i, lanes)); });
    NFilter::filter(u, uDeriv, 1, central);
    for (int y = 0; y < h; y++) {
      const int row = w * y;
      forPixels(w - 1, [&](int x, auto lanes) {
        const int i = row + x;
        const auto half = broadcast(0.5f, lanes);
        const auto across = load(pu + i + 1, lanes) - load(pu + i, lanes);
        const auto along = (load(pd + i, lanes) + load(pd + i + 1, lanes)) * half;
        store(pdx + i, load(pdx + i, lanes) + (across * across + along * along));
      });
    }
    NFilter::filter(u, uDeriv, central, 1);
    forPixels(w * (h - 1), [&](int i, auto lanes) {
      const auto half = broadcast(0.5f, lanes);
      const auto along = (load(pd + i, lanes) + load(pd + i + w, lanes)) * half;
      const auto across = load(pu + i + w, lanes) - load(pu + i, lanes);
      store(pdy + i, load(pdy + i, lanes) + (along * along + across * across));
    });
  }
  if (confidence == nullptr) {
    forPixels(n, [&](int i, auto lanes) {
      store(pdx + i, robustWeight(1.0, load(pdx + i, lanes)));
      store(pdy + i, robustWeight(1.0, load(pdy + i, lanes)));
    });
  } else {
    const float* pc = confidence->data();
    forPixels(n, [&](int i, auto lanes) {
      const auto c = load(pc + i, lanes);
      const auto term = broadcast(epsilon, lanes) * (c * c);
      store(pdx + i, robustWeight(2.0, load(pdx + i, lanes) + term));
      store(pdy + i, robustWeight(2.0, load(pdy + i, lanes) + term));
    });
  }
}

void COpticFlow::nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                    CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float beta,
                                    float gamma, float epsilon, int outerIterations, int sorIterations, float omega,
                                    float delta) {
  const int w = image1.xSize();
  const int h = image1.ySize();
  const int n = w * h;

  // Brightness (J) and gradient (K) constancy tensors, summed over the
  // channels, masked, and built once for the level.
  CMatrix<float> j11(w, h, 0.0f), j22(w, h, 0.0f), j33(w, h, 0.0f);
  CMatrix<float> j12(w, h, 0.0f), j13(w, h, 0.0f), j23(w, h, 0.0f);
  CMatrix<float> k11(w, h, 0.0f), k22(w, h, 0.0f), k33(w, h, 0.0f);
  CMatrix<float> k12(w, h, 0.0f), k13(w, h, 0.0f), k23(w, h, 0.0f);
  {
    CDerivative<float> deriv(5);
    CMatrix<float> a(w, h), iz(w, h), ix(w, h), iy(w, h), ixx(w, h), ixy(w, h), iyy(w, h), ixz(w, h), iyz(w, h);
    for (int k = 0; k < image1.zSize(); k++) {
      image1.getMatrix(a, k);
      const float* second = image2.data() + n * k;
      forPixels(n, [&](int i, auto lanes) { store(iz.data() + i, load(second + i, lanes) - load(a.data() + i, lanes)); });
      NFilter::filter(a, ix, deriv, 1);
      NFilter::filter(a, iy, 1, deriv);
      NFilter::filter(ix, ixx, deriv, 1);
      NFilter::filter(ix, ixy, 1, deriv);
      NFilter::filter(iy, iyy, 1, deriv);
      NFilter::filter(iz, ixz, deriv, 1);
      NFilter::filter(iz, iyz, 1, deriv);
      forPixels(n, [&](int i, auto lanes) {
        const auto gx = load(ix.data() + i, lanes), gy = load(iy.data() + i, lanes), gz = load(iz.data() + i, lanes);
        const auto gxx = load(ixx.data() + i, lanes), gxy = load(ixy.data() + i, lanes);
        const auto gyy = load(iyy.data() + i, lanes), gxz = load(ixz.data() + i, lanes);
        const auto gyz = load(iyz.data() + i, lanes);
        // The sums under the roots stay float, with a float 1e-6.
        const auto tiny = broadcast(1e-6f, lanes);
        const auto nb = invRoot(1.0, gx * gx + gy * gy + tiny);
        const auto nx = invRoot(1.0, gxx * gxx + gxy * gxy + tiny);
        const auto ny = invRoot(1.0, gxy * gxy + gyy * gyy + tiny);
        auto add = [&](CMatrix<float>& plane, decltype(gx) term) {
          store(plane.data() + i, load(plane.data() + i, lanes) + term);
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
  }
  {
    CMatrix<float>* planes[] = {&j11, &j22, &j33, &j12, &j13, &j23, &k11, &k22, &k33, &k12, &k13, &k23};
    for (CMatrix<float>* plane : planes) {
      float* p = plane->data();
      forPixels(n, [&](int i, auto lanes) { store(p + i, load(p + i, lanes) * load(mask.data() + i, lanes)); });
    }
  }

  CTensor<float> increment(w, h, 2, 0.0f);  // du, dv of the level, row-major copy for the weights
  const float invAlpha = 1.0f / alpha;
  const float* u = flow.data();
  const float* v = flow.data() + n;

  SkewedSweep sor(w, h);
  sor.setLevelTerms(u, v, j12.data(), j13.data(), j23.data(), k12.data(), k13.data(), k23.data());

  CMatrix<float> dx(w, h), dy(w, h);  // link weights to the right and downward neighbour
  CMatrix<float> wD(w, h), wG(w, h);  // robust weights of the brightness and gradient terms
  CMatrix<float> sw(w, h), su(w, h), sv(w, h);  // matching sums
  float* du = increment.data();
  float* dv = increment.data() + n;
  const float oneMinusOmega = 1.0f - omega;
  const float deltaInvAlpha = delta * invAlpha;
  const float gammaInvAlpha = gamma * invAlpha;
  const float betaInvAlpha = beta * invAlpha;

  for (int outer = 0; outer < outerIterations; outer++) {
    diffusivity(flow, increment, dx, dy, confidence, epsilon);

    forPixels(n, [&](int i, auto lanes) {
      const auto a = load(du + i, lanes), b = load(dv + i, lanes);
      auto at = [&](const CMatrix<float>& plane) { return load(plane.data() + i, lanes); };
      // Each quadratic form: the two groups in float, doubling and sum in double.
      const auto rJ = residual(at(j11) * (a * a) + at(j22) * (b * b) + at(j33),
                               at(j12) * a * b + at(j13) * a + at(j23) * b);
      store(wD.data() + i, robustWeight(deltaInvAlpha, rJ));
      const auto rK = residual(at(k11) * (a * a) + at(k22) * (b * b) + at(k33),
                               at(k12) * a * b + at(k13) * a + at(k23) * b);
      store(wG.data() + i, robustWeight(gammaInvAlpha, rK));
    });

    sw.fill(0.0f);
    su.fill(0.0f);
    sv.fill(0.0f);
    for (int l = 0; l < matchWeight.zSize(); l++) {
      const float* mu = matchU.data() + n * l;
      const float* mv = matchV.data() + n * l;
      const float* mw = matchWeight.data() + n * l;
      for (int i = 0; i < n; i++) {
        if (!(mw[i] > 0.0f)) continue;
        const float eu = u[i] + du[i] - mu[i];
        const float ev = v[i] + dv[i] - mv[i];
        const float rho = robustWeight(betaInvAlpha * mw[i], eu * eu + ev * ev);
        sw[i] += rho;
        su[i] += (u[i] - mu[i]) * rho;
        sv[i] += (v[i] - mv[i]) * rho;
      }
    }

    sor.setIterationTerms(dx.data(), dy.data(), wD.data(), wG.data(), j11.data(), j22.data(), k11.data(),
                          k22.data(), sw.data(), su.data(), sv.data(), omega);
    sor.sweeps(sorIterations, oneMinusOmega);
    sor.getIncrement(du, dv);
  }

  float* f = flow.data();
  for (int i = 0; i < 2 * n; i++) f[i] += increment[i];
}

void COpticFlow::warpingGeometric(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow,
                                  CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                  CMatrix<float>* confidence, float sigma, float alpha, float beta, float gamma,
                                  float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                  float delta) {
  if (sigma > 0.0f) {
    CSmooth<float> smooth(sigma, 3.0f);
    CTensor<float> smoothed(image1.xSize(), image1.ySize(), image1.zSize());
    NFilter::filter(image1, smoothed, smooth, 1, 1);
    image1 = smoothed;
    NFilter::filter(image1, smoothed, 1, smooth, 1);
    image1 = smoothed;
    smoothed.setSize(image2.xSize(), image2.ySize(), image2.zSize());
    NFilter::filter(image2, smoothed, smooth, 1, 1);
    image2 = smoothed;
    NFilter::filter(image2, smoothed, 1, smooth, 1);
    image2 = smoothed;
  }
  const int fullW = image1.xSize();
  const int fullH = image1.ySize();
  const int channels = image1.zSize();
  flow.setSize(fullW, fullH, 2);
  flow.fill(0.0f);

  const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, eta);

  for (const NVariationalPyramid::Pass& p : NVariationalPyramid::passes(fullW, fullH, eta)) {
    const int pass = p.pass;
    const int lev = p.level;
    const int curW = p.width, curH = p.height;
    const int nextW = p.nextWidth, nextH = p.nextHeight;

    // Per-pass working copies, each reduced straight from full resolution.
    CTensor<float> level1(image1);
    CTensor<float> level2(image2);
    CTensor<float> levelU(matchU);
    CTensor<float> levelV(matchV);
    CTensor<float> levelWeight(matchWeight);
    CMatrix<float> levelConfidence;
    if (confidence != nullptr) levelConfidence = *confidence;
    if (pass > 0) {
      level1.downsample(curW, curH);
      level2.downsample(curW, curH);
      if (confidence != nullptr) levelConfidence.downsample(curW, curH);
      // A match weight is both averaged and its own averaging weight.
      levelU.downsample(curW, curH, matchWeight);
      levelV.downsample(curW, curH, matchWeight);
      levelWeight.downsample(curW, curH, matchWeight);
      const float scaleX = static_cast<float>(curW) / static_cast<float>(fullW);
      const float scaleY = static_cast<float>(curH) / static_cast<float>(fullH);
      for (int l = 0; l < levelU.zSize(); l++) scalePlane(levelU, l, scaleX);
      for (int l = 0; l < levelV.zSize(); l++) scalePlane(levelV, l, scaleY);
    }

    if (pass > 0 && lev == maxLevel) {
      flow.downsample(curW, curH);
      scalePlane(flow, 0, static_cast<float>(curW) / static_cast<float>(fullW));
      scalePlane(flow, 1, static_cast<float>(curH) / static_cast<float>(fullH));
    } else if (pass >= 0 && lev < maxLevel) {
      flow.upsampleBilinear(curW, curH);
      scalePlane(flow, 0, static_cast<float>(curW) / static_cast<float>(nextW));
      scalePlane(flow, 1, static_cast<float>(curH) / static_cast<float>(nextH));
    }

    CMatrix<float> mask(curW, curH, 1.0f);  // 0 where the warped position left the image
    CTensor<float> warped;                   // second image warped onto the first, curW x curH
    if (pass == maxLevel) {
      warped = level2;
    } else {
      warped.setSize(curW, curH, channels);
      const int n = curW * curH;
      for (int y = 0; y < curH; y++)
        for (int x = 0; x < curW; x++) {
          const int i = x + curW * y;
          const float fx = x + flow[i];
          const float fy = y + flow[i + n];
          // Inside means trunc(fx) in [0, curW - 2]: a position in (-1, 0)
          // truncates to 0 and still counts as inside. Tested on the floats
          // so that no out-of-range value is converted.
          if (!(fx > -1.0f && fx < static_cast<float>(curW - 1) && fy > -1.0f &&
                fy < static_cast<float>(curH - 1))) {
            mask[i] = 0.0f;
            for (int c = 0; c < channels; c++) warped[i + n * c] = level1[i + n * c];
            continue;
          }
          const int ix = static_cast<int>(fx);
          const int iy = static_cast<int>(fy);
          const float a = fx - ix;
          const float b = fy - iy;
          const double oneMinusA = 1.0 - a;
          const double oneMinusB = 1.0 - b;
          for (int c = 0; c < channels; c++) {
            const float* plane = level2.data() + n * c;
            const int j = ix + curW * iy;
            const float top = toFloat(plane[j] * oneMinusA + static_cast<double>(plane[j + 1] * a));
            const float bottom =
                toFloat(plane[j + curW] * oneMinusA + static_cast<double>(plane[j + curW + 1] * a));
            warped[i + n * c] = toFloat(top * oneMinusB + static_cast<double>(bottom * b));
          }
        }
    }

    if (pass == -1) sorIterations = sorIterations > INT_MAX / 2 ? INT_MAX : 2 * sorIterations;
    if (pass < 0) levelWeight.fill(0.0f);

    const float gammaLevel = toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), lev));
    nonlinearIteration(level1, warped, mask, levelU, levelV, levelWeight, flow,
                       confidence != nullptr ? &levelConfidence : nullptr, alpha, beta, gammaLevel, epsilon,
                       outerIterations, sorIterations, omega, delta);
  }
}
