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
#include "flow/FlowLanes.h"
#include "flow/FlowWarp.h"
#include "flow/RobustDataTerm.h"
#include "flow/VariationalPyramid.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "numeric/Resample.h"

namespace {

// The per-pixel steps in one float or four floats (F4), see FlowLanes.h.
using NFlowLanes::broadcast;
using NFlowLanes::F4;
using NFlowLanes::forPixels;
using NFlowLanes::load;
using NFlowLanes::residual;
using NFlowLanes::robustWeight;
using NFlowLanes::store;
using NFlowLanes::toFloat;
// The tensor planes in the order NRobustDataTerm::addChannel fills them.
using NRobustDataTerm::J11, NRobustDataTerm::J22, NRobustDataTerm::J33, NRobustDataTerm::J12,
    NRobustDataTerm::J13, NRobustDataTerm::J23, NRobustDataTerm::K11, NRobustDataTerm::K22, NRobustDataTerm::K33,
    NRobustDataTerm::K12, NRobustDataTerm::K13, NRobustDataTerm::K23;

// Row-major W x H planes of a level inside LevelWorkspace::planes: the
// twelve tensor planes J11 ... K23, then these.
enum Plane {
  DX = NRobustDataTerm::TENSOR_PLANES,
  DY,                            // link weights to the right and downward neighbour
  SW, SU, SV,                    // matching sums
  DU, DV,                        // row-major copy of the increment
  PLANE_COUNT
};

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
// Lanes outside the level (before the first and after the last column of a
// row, rows past the last one) have all terms 0 and a zero lane mask, so
// they stay exactly +0; a missing neighbour has link weight 0 and
// neighbour difference 0, whose term 0 * (0 + 0) = +0 leaves every partial
// sum unchanged (a sum started from +0 never is -0).
//
// The buffers are kept from level to level; only their used part is
// rewritten.
class SkewedSweep {
public:
  void setLevel(int w, int h) {
    mW = w;
    mH = h;
    mGroups = (h + 3) / 4;
    mCols = w + kPad + 6;
    const size_t cells = static_cast<size_t>(mGroups + 2) * mCols;
    if (mCells.size() < cells) {
      mCells.resize(cells);
      mDiagonal.resize(cells);
      mDu.resize(4 * cells);
      mDv.resize(4 * cells);
    }
    std::fill(mDu.begin(), mDu.begin() + 4 * cells, 0.0f);
    std::fill(mDv.begin(), mDv.begin() + 4 * cells, 0.0f);
  }

  // Terms fixed for the level: neighbour differences of the flow entering
  // the level, the data tensors and the lane masks. planes[] holds the
  // twelve tensor planes in the order J11 J22 J33 J12 J13 J23 K11 ... K23.
  void setLevelTerms(const float* u, const float* v, const float* const* planes) {
    const int w = mW, h = mH;
    forLanes([&](Cell& c, DiagonalCell& e, int k, int x, int y, bool inside) {
      if (!inside) {
        c.ul[k] = c.uu[k] = c.ur[k] = c.ud[k] = 0.0f;
        c.vl[k] = c.vu[k] = c.vr[k] = c.vd[k] = 0.0f;
        c.j12[k] = c.j13[k] = c.j23[k] = c.k12[k] = c.k13[k] = c.k23[k] = 0.0f;
        e.j11[k] = e.j22[k] = e.j33[k] = e.k11[k] = e.k22[k] = e.k33[k] = 0.0f;
        c.valid[k] = 0.0f;
        return;
      }
      const int i = x + w * y;
      c.ul[k] = x > 0 ? u[i - 1] - u[i] : 0.0f;
      c.vl[k] = x > 0 ? v[i - 1] - v[i] : 0.0f;
      c.uu[k] = y > 0 ? u[i - w] - u[i] : 0.0f;
      c.vu[k] = y > 0 ? v[i - w] - v[i] : 0.0f;
      c.ur[k] = x < w - 1 ? u[i + 1] - u[i] : 0.0f;
      c.vr[k] = x < w - 1 ? v[i + 1] - v[i] : 0.0f;
      c.ud[k] = y < h - 1 ? u[i + w] - u[i] : 0.0f;
      c.vd[k] = y < h - 1 ? v[i + w] - v[i] : 0.0f;
      e.j11[k] = planes[J11][i];
      e.j22[k] = planes[J22][i];
      e.j33[k] = planes[J33][i];
      c.j12[k] = planes[J12][i];
      c.j13[k] = planes[J13][i];
      c.j23[k] = planes[J23][i];
      e.k11[k] = planes[K11][i];
      e.k22[k] = planes[K22][i];
      e.k33[k] = planes[K33][i];
      c.k12[k] = planes[K12][i];
      c.k13[k] = planes[K13][i];
      c.k23[k] = planes[K23][i];
      const uint32_t all = 0xffffffffu;
      std::memcpy(&c.valid[k], &all, sizeof all);
    });
  }

  // Terms of one outer iteration: the robust data weights from the current
  // increment, the link weights, the matching sums (null: none) and the
  // relaxation factors omega / diagonal, formed here once instead of in
  // every sweep. The diagonal sums the link weights in the sweep's
  // neighbour order left, up, right, down.
  void setIterationTerms(const float* dx, const float* dy, const float* sw, const float* su, const float* sv,
                         float deltaInvAlpha, float gammaInvAlpha, float omega) {
    const int w = mW, h = mH;
    alignas(16) float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const F4 omega4 = _mm_set1_ps(omega);
    for (int g = 1; g <= mGroups; g++)
      for (int col = kPad; col <= kPad + w + 2; col++) {
        const size_t idx = static_cast<size_t>(g) * mCols + col;
        Cell& c = mCells[idx];
        for (int k = 0; k < 4; k++) {
          const int x = col - kPad - k, y = 4 * (g - 1) + k;
          if (x < 0 || x >= w || y >= h) {
            c.wl[k] = c.wu[k] = c.wr[k] = c.wd[k] = 0.0f;
            c.su[k] = c.sv[k] = s[k] = 0.0f;
            continue;
          }
          const int i = x + w * y;
          c.wl[k] = x > 0 ? dx[i - 1] : 0.0f;
          c.wu[k] = y > 0 ? dy[i - w] : 0.0f;
          c.wr[k] = x < w - 1 ? dx[i] : 0.0f;
          c.wd[k] = y < h - 1 ? dy[i] : 0.0f;
          if (sw != nullptr) {
            c.su[k] = su[i];
            c.sv[k] = sv[i];
            s[k] = sw[i];
          } else {
            c.su[k] = c.sv[k] = s[k] = 0.0f;
          }
        }
        const F4 a = _mm_load_ps(mDu.data() + 4 * idx), b = _mm_load_ps(mDv.data() + 4 * idx);
        const DiagonalCell& e = mDiagonal[idx];
        const F4 j11 = _mm_load_ps(e.j11), j22 = _mm_load_ps(e.j22), k11 = _mm_load_ps(e.k11),
                 k22 = _mm_load_ps(e.k22);
        // Each quadratic form: the two groups in float, doubling and sum in double.
        const F4 d = robustWeight(deltaInvAlpha,
                                  residual(j11 * (a * a) + j22 * (b * b) + _mm_load_ps(e.j33),
                                           _mm_load_ps(c.j12) * a * b + _mm_load_ps(c.j13) * a + _mm_load_ps(c.j23) * b));
        const F4 gw = robustWeight(gammaInvAlpha,
                                   residual(k11 * (a * a) + k22 * (b * b) + _mm_load_ps(e.k33),
                                            _mm_load_ps(c.k12) * a * b + _mm_load_ps(c.k13) * a + _mm_load_ps(c.k23) * b));
        _mm_store_ps(c.d, d);
        _mm_store_ps(c.g, gw);
        const F4 sum = _mm_load_ps(s);
        const F4 ns = _mm_setzero_ps() + _mm_load_ps(c.wl) + _mm_load_ps(c.wu) + _mm_load_ps(c.wr) +
                      _mm_load_ps(c.wd);
        const F4 valid = _mm_load_ps(c.valid);
        // Lanes outside the level would divide by 0; the mask keeps them 0.
        _mm_store_ps(c.cu, _mm_and_ps(omega4 / (((d * j11 + ns) + gw * k11) + sum), valid));
        _mm_store_ps(c.cv, _mm_and_ps(omega4 / (((d * j22 + ns) + gw * k22) + sum), valid));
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
    const F4 om1 = _mm_set1_ps(oneMinusOmega);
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
  static constexpr int kPad = 4;  // columns before the first pixel column
  static constexpr int kLag = 4;  // cells between pipelined sweeps

  struct alignas(16) Cell {
    float wl[4], wu[4], wr[4], wd[4];  // link weights to left, upper, right, lower neighbour
    float ul[4], uu[4], ur[4], ud[4];  // u(n) - u of the flow entering the level
    float vl[4], vu[4], vr[4], vd[4];  // v(n) - v
    float j12[4], j13[4], j23[4], k12[4], k13[4], k23[4];  // off-diagonal data terms
    float d[4], g[4];                  // robust data weights wD, wG
    float cu[4], cv[4];                // omega / diagonal for du and dv
    float su[4], sv[4];                // matching sums
    float valid[4];                    // all bits set for a pixel of the level, 0 otherwise
  };
  // The diagonal data terms, read only when the weights are renewed; kept
  // apart so that the sweeps stream less memory.
  struct alignas(16) DiagonalCell {
    float j11[4], j22[4], j33[4], k11[4], k22[4], k33[4];
  };

  size_t cellIndex(int x, int y) const {
    return static_cast<size_t>(y / 4 + 1) * mCols + static_cast<size_t>(x + (y & 3) + kPad);
  }

  // Calls f(cell, lane, x, y, inside) for every lane of every cell a sweep
  // visits, in memory order.
  template <class F>
  void forLanes(F f) {
    for (int g = 1; g <= mGroups; g++)
      for (int col = kPad; col <= kPad + mW + 2; col++) {
        const size_t idx = static_cast<size_t>(g) * mCols + col;
        Cell& c = mCells[idx];
        DiagonalCell& e = mDiagonal[idx];
        for (int k = 0; k < 4; k++) {
          const int x = col - kPad - k, y = 4 * (g - 1) + k;
          f(c, e, k, x, y, x >= 0 && x < mW && y < mH);
        }
      }
  }

  [[gnu::always_inline]] inline void updateCell(size_t idx, F4 om1) {
    const Cell& s = mCells[idx];
    float* pu = mDu.data() + 4 * idx;
    float* pv = mDv.data() + 4 * idx;
    // Floats from a cell to the cell of the group above holding lane 0's
    // upper neighbour, and likewise to the group below for lane 3's lower one.
    const size_t across = 4 * static_cast<size_t>(mCols - 3);
    const F4 zero = _mm_setzero_ps();

    const F4 uL = _mm_load_ps(pu - 4), uR = _mm_load_ps(pu + 4);
    const F4 vL = _mm_load_ps(pv - 4), vR = _mm_load_ps(pv + 4);
    const F4 uUp = upper(_mm_load_ps(pu - across), uL), vUp = upper(_mm_load_ps(pv - across), vL);
    const F4 uDn = lower(uR, _mm_load_ps(pu + across)), vDn = lower(vR, _mm_load_ps(pv + across));

    const F4 wl = _mm_load_ps(s.wl), wu = _mm_load_ps(s.wu), wr = _mm_load_ps(s.wr), wd = _mm_load_ps(s.wd);
    const F4 nu = (((zero + wl * (uL + _mm_load_ps(s.ul))) + wu * (uUp + _mm_load_ps(s.uu))) +
                   wr * (uR + _mm_load_ps(s.ur))) +
                  wd * (uDn + _mm_load_ps(s.ud));
    const F4 nv = (((zero + wl * (vL + _mm_load_ps(s.vl))) + wu * (vUp + _mm_load_ps(s.vu))) +
                   wr * (vR + _mm_load_ps(s.vr))) +
                  wd * (vDn + _mm_load_ps(s.vd));

    const F4 d = _mm_load_ps(s.d), g = _mm_load_ps(s.g);
    const F4 j12 = _mm_load_ps(s.j12), k12 = _mm_load_ps(s.k12);
    const F4 valid = _mm_load_ps(s.valid);
    const F4 u0 = _mm_load_ps(pu), v0 = _mm_load_ps(pv);
    const F4 tu = ((nu - d * (j12 * v0 + _mm_load_ps(s.j13))) - g * (k12 * v0 + _mm_load_ps(s.k13))) -
                  _mm_load_ps(s.su);
    const F4 un = _mm_and_ps(om1 * u0 + _mm_load_ps(s.cu) * tu, valid);
    const F4 tv = ((nv - d * (j12 * un + _mm_load_ps(s.j23))) - g * (k12 * un + _mm_load_ps(s.k23))) -
                  _mm_load_ps(s.sv);
    const F4 vn = _mm_and_ps(om1 * v0 + _mm_load_ps(s.cv) * tv, valid);
    _mm_store_ps(pu, un);
    _mm_store_ps(pv, vn);
  }

  // Upper neighbours of a cell: lane 0 from lane 3 of the group above,
  // lanes 1..3 from lanes 0..2 of the left cell.
  static F4 upper(F4 above, F4 left) {
    const F4 t = _mm_shuffle_ps(above, left, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(t, left, _MM_SHUFFLE(2, 1, 2, 0));
  }
  // Lower neighbours: lanes 0..2 from lanes 1..3 of the right cell, lane 3
  // from lane 0 of the group below.
  static F4 lower(F4 right, F4 below) {
    const F4 t = _mm_shuffle_ps(right, below, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(right, t, _MM_SHUFFLE(2, 0, 2, 1));
  }

  int mW = 0, mH = 0, mGroups = 0, mCols = 0;
  std::vector<Cell> mCells;  // per-pixel sweep terms of the level
  std::vector<DiagonalCell> mDiagonal;  // diagonal data terms, cell by cell
  // The sweeps load du and dv four floats at a time with aligned loads; the
  // default allocator aligns to 16 bytes on this platform.
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "aligned SSE loads of the increment");
  std::vector<float> mDu;    // du in the skewed layout, 4 floats per cell
  std::vector<float> mDv;    // dv likewise
};

void ensureSize(CMatrix<float>& matrix, int w, int h) {
  if (matrix.xSize() != w || matrix.ySize() != h) matrix.setSize(w, h);
}

// Buffers of the level solver, kept across the passes of one driver call so
// that a level does not allocate (and fault in) fresh memory.
struct LevelWorkspace {
  SkewedSweep sor;
  std::vector<float> planes;  // the row-major planes of one level, see Plane
  NRobustDataTerm::Scratch derivatives;  // one channel's derivative planes, the level's W x H
  CMatrix<float> u, uDeriv;  // one flow channel and its derivative for the smoothness weights
};

// Smoothness weights of the links to the right (dx) and downward (dy)
// neighbour from u + du and v + dv, all W x H row-major.
void smoothnessWeights(const float* flowU, const float* flowV, const float* du, const float* dv, int w, int h,
                       float* dx, float* dy, const float* confidence, float epsilon, CMatrix<float>& u,
                       CMatrix<float>& uDeriv) {
  const int n = w * h;
  CDerivative<float> central(3);
  ensureSize(u, w, h);
  ensureSize(uDeriv, w, h);
  std::fill(dx, dx + n, 0.0f);
  std::fill(dy, dy + n, 0.0f);
  float* pu = u.data();
  const float* pd = uDeriv.data();
  for (int c = 0; c < 2; c++) {
    const float* f = c == 0 ? flowU : flowV;
    const float* inc = c == 0 ? du : dv;
    forPixels(n, [&](int i, auto lanes) { store(pu + i, load(f + i, lanes) + load(inc + i, lanes)); });
    NFilter::filter(u, uDeriv, 1, central);
    for (int y = 0; y < h; y++) {
      const int row = w * y;
      forPixels(w - 1, [&](int x, auto lanes) {
        const int i = row + x;
        const auto half = broadcast(0.5f, lanes);
        const auto across = load(pu + i + 1, lanes) - load(pu + i, lanes);
        const auto along = (load(pd + i, lanes) + load(pd + i + 1, lanes)) * half;
        store(dx + i, load(dx + i, lanes) + (across * across + along * along));
      });
    }
    NFilter::filter(u, uDeriv, central, 1);
    forPixels(w * (h - 1), [&](int i, auto lanes) {
      const auto half = broadcast(0.5f, lanes);
      const auto along = (load(pd + i, lanes) + load(pd + i + w, lanes)) * half;
      const auto across = load(pu + i + w, lanes) - load(pu + i, lanes);
      store(dy + i, load(dy + i, lanes) + (along * along + across * across));
    });
  }
  if (confidence == nullptr) {
    forPixels(n, [&](int i, auto lanes) {
      store(dx + i, robustWeight(1.0, load(dx + i, lanes)));
      store(dy + i, robustWeight(1.0, load(dy + i, lanes)));
    });
  } else {
    forPixels(n, [&](int i, auto lanes) {
      const auto c = load(confidence + i, lanes);
      const auto term = broadcast(epsilon, lanes) * (c * c);
      store(dx + i, robustWeight(2.0, load(dx + i, lanes) + term));
      store(dy + i, robustWeight(2.0, load(dy + i, lanes) + term));
    });
  }
}

// One level's inputs, all W x H row-major: the first image's channels (as
// matrices, for the correlations), the warped second image's channels, the
// data-term mask, the match layers and the optional confidence.
struct LevelInput {
  int w = 0, h = 0;
  std::vector<const CMatrix<float>*> first;
  std::vector<const float*> second;
  const float* mask = nullptr;
  std::vector<const float*> matchU, matchV, matchWeight;
  const float* confidence = nullptr;
};

void solveLevel(const LevelInput& in, CTensor<float>& flow, float alpha, float beta, float gamma, float epsilon,
                int outerIterations, int sorIterations, float omega, float delta, LevelWorkspace& ws) {
  const int w = in.w;
  const int h = in.h;
  const int n = w * h;
  if (ws.planes.size() < static_cast<size_t>(PLANE_COUNT) * n) ws.planes.resize(static_cast<size_t>(PLANE_COUNT) * n);
  auto plane = [&](int k) { return ws.planes.data() + static_cast<size_t>(k) * n; };

  // Brightness (J) and gradient (K) constancy tensors, summed over the
  // channels, masked, and built once for the level.
  float* tensorPlanes[NRobustDataTerm::TENSOR_PLANES];
  for (int k = J11; k <= K23; k++) tensorPlanes[k] = plane(k);
  std::fill(plane(J11), plane(NRobustDataTerm::TENSOR_PLANES), 0.0f);
  for (size_t k = 0; k < in.first.size(); k++)
    NRobustDataTerm::addChannel(*in.first[k], in.second[k], tensorPlanes, ws.derivatives);
  for (float* p : tensorPlanes)
    forPixels(n, [&](int i, auto lanes) { store(p + i, load(p + i, lanes) * load(in.mask + i, lanes)); });

  const float invAlpha = 1.0f / alpha;
  const float* u = flow.data();
  const float* v = flow.data() + n;
  float *dx = plane(DX), *dy = plane(DY);
  float *sw = plane(SW), *su = plane(SU), *sv = plane(SV), *du = plane(DU), *dv = plane(DV);
  std::fill(du, du + 2 * static_cast<size_t>(n), 0.0f);

  SkewedSweep& sor = ws.sor;
  sor.setLevel(w, h);
  sor.setLevelTerms(u, v, tensorPlanes);

  bool anyMatch = false;
  for (const float* mw : in.matchWeight)
    for (int i = 0; i < n && !anyMatch; i++) anyMatch = mw[i] > 0.0f;

  const float oneMinusOmega = 1.0f - omega;
  const float deltaInvAlpha = delta * invAlpha;
  const float gammaInvAlpha = gamma * invAlpha;
  const float betaInvAlpha = beta * invAlpha;

  for (int outer = 0; outer < outerIterations; outer++) {
    smoothnessWeights(u, v, du, dv, w, h, dx, dy, in.confidence, epsilon, ws.u, ws.uDeriv);

    if (anyMatch) {
      std::fill(sw, sw + 3 * static_cast<size_t>(n), 0.0f);
      NRobustDataTerm::addMatchingSums(n, u, v, du, dv, in.matchU, in.matchV, in.matchWeight, betaInvAlpha, sw, su,
                                       sv);
    }

    // Without any match the sums are all +0, which is what the cells get.
    sor.setIterationTerms(dx, dy, anyMatch ? sw : nullptr, su, sv, deltaInvAlpha, gammaInvAlpha, omega);
    sor.sweeps(sorIterations, oneMinusOmega);
    sor.getIncrement(du, dv);
  }

  float* f = flow.data();
  forPixels(n, [&](int i, auto lanes) {
    store(f + i, load(f + i, lanes) + load(du + i, lanes));
    store(f + n + i, load(f + n + i, lanes) + load(dv + i, lanes));
  });
}

// Backward warping of the second image by the flow, bilinear, into the
// level's warped planes; a pixel whose moved position leaves the image gets
// mask 0 and the first image's value, so that it has no temporal difference.
void warpSecondImage(int w, int h, const std::vector<const CMatrix<float>*>& first,
                     const std::vector<const float*>& second, const CTensor<float>& flow, float* warped,
                     float* mask) {
  const size_t n = static_cast<size_t>(w) * h;
  const size_t channels = first.size();
  NFlowWarp::forEachPixel(
      w, h, flow.data(), flow.data() + n,
      [&](int i, const NFlowWarp::Landing& p) {
        mask[i] = 1.0f;
        for (size_t c = 0; c < channels; c++) warped[i + n * c] = NFlowWarp::bilinear(second[c], w, p);
      },
      [&](int i) {
        mask[i] = 0.0f;
        for (size_t c = 0; c < channels; c++) warped[i + n * c] = (*first[c])[i];
      });
}

// Matrices are appended in place and filled by memcpy: CMatrix has no move
// and copies element by element.
void appendPlane(std::vector<CMatrix<float>>& planes, const CTensor<float>& tensor, int z) {
  planes.emplace_back(tensor.xSize(), tensor.ySize());
  const size_t n = static_cast<size_t>(tensor.xSize()) * tensor.ySize();
  std::memcpy(planes.back().data(), tensor.data() + n * z, sizeof(float) * n);
}

}  // namespace

void COpticFlow::diffusivity(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dx, CMatrix<float>& dy,
                             CMatrix<float>* confidence, float epsilon) {
  const int w = flow.xSize(), h = flow.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  CMatrix<float> u, uDeriv;
  smoothnessWeights(flow.data(), flow.data() + n, increment.data(), increment.data() + n, w, h, dx.data(), dy.data(),
                    confidence != nullptr ? confidence->data() : nullptr, epsilon, u, uDeriv);
}

void COpticFlow::nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                    CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float beta,
                                    float gamma, float epsilon, int outerIterations, int sorIterations, float omega,
                                    float delta) {
  const size_t n = static_cast<size_t>(image1.xSize()) * image1.ySize();
  std::vector<CMatrix<float>> channels;
  channels.reserve(image1.zSize());
  for (int k = 0; k < image1.zSize(); k++) appendPlane(channels, image1, k);
  LevelInput in;
  in.w = image1.xSize();
  in.h = image1.ySize();
  for (int k = 0; k < image1.zSize(); k++) {
    in.first.push_back(&channels[k]);
    in.second.push_back(image2.data() + n * k);
  }
  in.mask = mask.data();
  for (int l = 0; l < matchWeight.zSize(); l++) {
    in.matchU.push_back(matchU.data() + n * l);
    in.matchV.push_back(matchV.data() + n * l);
    in.matchWeight.push_back(matchWeight.data() + n * l);
  }
  in.confidence = confidence != nullptr ? confidence->data() : nullptr;
  LevelWorkspace ws;
  solveLevel(in, flow, alpha, beta, gamma, epsilon, outerIterations, sorIterations, omega, delta, ws);
}

void COpticFlow::warpingGeometric(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow,
                                  CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                  CMatrix<float>* confidence, float sigma, float alpha, float beta, float gamma,
                                  float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                  float delta) {
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);
  const int fullW = image1.xSize();
  const int fullH = image1.ySize();
  const int channels = image1.zSize();
  const int layers = matchWeight.zSize();
  const size_t fullN = static_cast<size_t>(fullW) * fullH;
  flow.setSize(fullW, fullH, 2);
  flow.fill(0.0f);

  // The full-resolution channels and match layers as matrices, made once:
  // the passes reduce them one matrix at a time with the resampler's matrix
  // members (what its tensor members do channel by channel) and solve the
  // full-resolution passes on them directly.
  std::vector<CMatrix<float>> full1, full2, fullU, fullV, fullWeight;
  full1.reserve(channels);
  full2.reserve(channels);
  fullU.reserve(layers);
  fullV.reserve(layers);
  fullWeight.reserve(layers);
  for (int k = 0; k < channels; k++) {
    appendPlane(full1, image1, k);
    appendPlane(full2, image2, k);
  }
  for (int l = 0; l < layers; l++) {
    appendPlane(fullU, matchU, l);
    appendPlane(fullV, matchV, l);
    appendPlane(fullWeight, matchWeight, l);
  }

  const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, eta);
  LevelWorkspace ws;            // solver buffers, reused by every pass
  std::vector<float> warped;    // second image warped onto the first, level size, image1's channels
  std::vector<float> mask;      // 0 where the warped position left the image, level size
  std::vector<float> noMatches; // zero weights of the extra passes, full size

  for (const NVariationalPyramid::Pass& p : NVariationalPyramid::passes(fullW, fullH, eta)) {
    const int pass = p.pass;
    const int lev = p.level;
    const int curW = p.width, curH = p.height;
    const size_t n = static_cast<size_t>(curW) * curH;

    // The pass's images and matches: above full resolution each reduced
    // straight from the full-resolution array (never from the level
    // before), which the reductions only read; at full resolution the
    // arrays themselves.
    std::vector<CMatrix<float>> level1, level2, levelU, levelV, levelWeight, levelConfidence;
    LevelInput in;
    in.w = curW;
    in.h = curH;
    in.confidence = confidence != nullptr ? confidence->data() : nullptr;
    if (pass > 0) {
      // Work buffers shared by the pass's reductions; freed before the
      // solve, so that they never add to the solver's memory.
      NResample::Workspace reduction;
      level1.resize(channels);
      level2.resize(channels);
      for (int k = 0; k < channels; k++) {
        NResample::downsample(full1[k], level1[k], curW, curH, reduction);
        NResample::downsample(full2[k], level2[k], curW, curH, reduction);
      }
      if (confidence != nullptr) {
        levelConfidence.resize(1);
        NResample::downsample(*confidence, levelConfidence[0], curW, curH, reduction);
        in.confidence = levelConfidence[0].data();
      }
      // A match weight is both averaged and its own averaging weight.
      const float scaleX = static_cast<float>(curW) / static_cast<float>(fullW);
      const float scaleY = static_cast<float>(curH) / static_cast<float>(fullH);
      levelU.resize(layers);
      levelV.resize(layers);
      levelWeight.resize(layers);
      for (int l = 0; l < layers; l++) {
        NResample::downsample({&fullU[l], &fullV[l], &fullWeight[l]}, {&levelU[l], &levelV[l], &levelWeight[l]}, curW,
                              curH, fullWeight[l], reduction);
        for (size_t i = 0; i < n; i++) levelU[l][i] *= scaleX;
        for (size_t i = 0; i < n; i++) levelV[l][i] *= scaleY;
      }
    }
    const std::vector<CMatrix<float>>& src1 = pass > 0 ? level1 : full1;
    const std::vector<CMatrix<float>>& src2 = pass > 0 ? level2 : full2;
    const std::vector<CMatrix<float>>& srcU = pass > 0 ? levelU : fullU;
    const std::vector<CMatrix<float>>& srcV = pass > 0 ? levelV : fullV;
    const std::vector<CMatrix<float>>& srcWeight = pass > 0 ? levelWeight : fullWeight;
    for (int k = 0; k < channels; k++) in.first.push_back(&src1[k]);
    if (pass < 0 && noMatches.size() < fullN) noMatches.assign(fullN, 0.0f);
    for (int l = 0; l < layers; l++) {
      in.matchU.push_back(srcU[l].data());
      in.matchV.push_back(srcV[l].data());
      // The extra passes run without the matching term.
      in.matchWeight.push_back(pass < 0 ? noMatches.data() : srcWeight[l].data());
    }

    // Reduced on the coarsest pass above full resolution, enlarged on the
    // later pyramid passes; the full-resolution coarsest pass and the extra
    // passes take it as it is.
    if (pass > 0 || (pass == 0 && lev < maxLevel))
      NVariationalPyramid::flowToLevel(flow, p, lev == maxLevel, fullW, fullH);

    if (mask.size() < n) mask.resize(n);
    in.mask = mask.data();
    if (pass == maxLevel) {
      // The flow is still 0: the second image serves as it is.
      std::fill(mask.begin(), mask.begin() + n, 1.0f);
      for (int k = 0; k < channels; k++) in.second.push_back(src2[k].data());
    } else {
      if (warped.size() < n * channels) warped.resize(n * channels);
      std::vector<const float*> second;
      for (int k = 0; k < channels; k++) {
        second.push_back(src2[k].data());
        in.second.push_back(warped.data() + n * k);
      }
      warpSecondImage(curW, curH, in.first, second, flow, warped.data(), mask.data());
    }

    if (pass == -1) sorIterations = sorIterations > INT_MAX / 2 ? INT_MAX : 2 * sorIterations;

    const float gammaLevel = toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), lev));
    solveLevel(in, flow, alpha, beta, gammaLevel, epsilon, outerIterations, sorIterations, omega, delta, ws);
  }
}
