// The level solver of COpticFlow for one instruction-set path: the skewed
// SOR sweeps, the smoothness weights, the warp and the level's fixed-point
// loop.
//
// Compiled once per path by VariationalFlow.cpp through ForEachPath.h
// (hence no include guard); `Lanes` is the path's lanes, and everything used
// here is declared before. Every path does the same float operations on
// every pixel in the same order; only the number of pixels per vector, L,
// differs.

constexpr int L = Lanes::kWidth;
using F = Lanes::F;
using NFlowLanes::Span;

// In-place SOR sweeps over a level in lexicographic (Gauss-Seidel) order,
// L rows at a time. Rows L g .. L g + L - 1 form a group; the group is
// stored skewed, row L g + k shifted right by k, so that one cell of L
// floats holds the anti-diagonal (x, L g), (x - 1, L g + 1), ...,
// (x - L + 1, L g + L - 1). Those pixels do not neighbour each other, and
// each of them finds its left and upper neighbours already updated and its
// right and lower neighbours not yet, exactly as in a pixel-by-pixel sweep.
// Every pixel therefore goes through the same float operations in the same
// order, L at a time; no sum is reordered.
//
// Lanes outside the level (before the first and after the last column of a
// row, rows past the last one) have all terms 0 and are masked to 0, so
// they stay exactly +0; a missing neighbour has link weight 0 and
// neighbour difference 0, whose term 0 * (0 + 0) = +0 leaves every partial
// sum unchanged (a sum started from +0 never is -0).
//
// The terms are moved between the row-major planes and the cells a block
// of L cells at a time: the L rows of a group, each read at its own shift,
// are transposed into L cells (and back for the increment).
//
// The buffers are kept from level to level; only their used part is
// rewritten.
class SkewedSweep {
public:
  // Reserves the buffers for levels up to w x h.
  void reserve(int w, int h) {
    const Layout a = layout(w, h);
    mCells.reserve(a.cells);
    mDiagonal.reserve(a.cells);
    mIncrement.reserve(a.increment);
  }

  void setLevel(int w, int h) {
    mW = w;
    mH = h;
    const Layout a = layout(w, h);
    mGroups = a.groups;
    mBlocks = a.blocks;
    mCols = a.cols;
    const size_t cells = a.cells, increment = a.increment;
    ensureLength(mCells, cells);
    ensureLength(mDiagonal, cells);
    ensureLength(mIncrement, increment);
    std::fill(mIncrement.begin(), mIncrement.begin() + increment, IncrementCell{});
    // The column before the first one with a pixel lends its right link
    // weights as the left ones of the first: none.
    for (int g = 0; g < mGroups; g++) store(mCells[static_cast<size_t>(g) * mCols + kPad - 1].wr, Lanes::zero());
    // Tiles of the sweeps (see sweeps()) narrow enough that the cells a
    // tile visits stay in the second-level cache.
    const size_t tileBytes = static_cast<size_t>(mGroups) * (sizeof(Cell) + sizeof(IncrementCell));
    mTile = std::max<int>(L, static_cast<int>(kCacheBytes / std::max<size_t>(tileBytes, 1)) - kTileMargin);
    // A level whose cells outgrow the last-level cache has its terms written
    // past the caches: they would be evicted before the sweeps come anyway.
    // The iteration's terms are rewritten among terms that stay, which pays
    // only where a term fills whole cache lines.
    mStream = cells * (sizeof(Cell) + sizeof(DiagonalCell)) > kStreamBytes;
    mStreamIteration = mStream && sizeof(F) >= kLineBytes;
  }

  // Terms fixed for the level: neighbour differences of the flow entering
  // the level and the data tensors times the data-term mask. planes[] holds
  // the twelve tensor planes in the order J11 J22 J33 J12 J13 J23 K11 ... K23.
  // Per pixel i = (x, y), in plain form:
  //   ul = x > 0 ? u[i - 1] - u[i] : 0       ur = x < w - 1 ? u[i + 1] - u[i] : 0
  //   uu = y > 0 ? u[i - w] - u[i] : 0       ud = y < h - 1 ? u[i + w] - u[i] : 0
  // likewise for v, and each tensor entry planes[t][i] * mask[i].
  void setLevelTerms(const float* u, const float* v, const float* const* planes, const float* mask) {
    const int w = mW, h = mH;
    forBlocks([&](int g, size_t first, const Span (&spans)[L]) {
      F cells[L];
      auto put = [&](float(Cell::*field)[L], auto rowValue) {
        gather(g, spans, rowValue, cells);
        for (int j = 0; j < L; j++) Lanes::storeAligned(mCells[first + j].*field, cells[j], mStream);
      };
      auto masked = [&](const float* p) {
        return [p, mask](size_t row, const Span& s, int) {
          return Lanes::spanLoad(p + row, s) * Lanes::spanLoad(mask + row, s);
        };
      };
      auto differences = [&](float(Cell::*left)[L], float(Cell::*up)[L], float(Cell::*right)[L],
                             float(Cell::*down)[L], const float* f) {
        put(left, [&](size_t row, const Span& s, int) {
          const Span t{s.x0, 1, w};
          return Lanes::spanLoad(f + row - 1, t) - Lanes::spanLoad(f + row, t);
        });
        put(up, [&](size_t row, const Span& s, int y) {
          return y > 0 ? Lanes::spanLoad(f + row - w, s) - Lanes::spanLoad(f + row, s) : Lanes::zero();
        });
        put(right, [&](size_t row, const Span& s, int) {
          const Span t{s.x0, 0, w - 1};
          return Lanes::spanLoad(f + row + 1, t) - Lanes::spanLoad(f + row, t);
        });
        put(down, [&](size_t row, const Span& s, int y) {
          return y < h - 1 ? Lanes::spanLoad(f + row + w, s) - Lanes::spanLoad(f + row, s) : Lanes::zero();
        });
      };
      differences(&Cell::ul, &Cell::uu, &Cell::ur, &Cell::ud, u);
      differences(&Cell::vl, &Cell::vu, &Cell::vr, &Cell::vd, v);
      float(Cell::*const offDiagonal[])[L] = {&Cell::j12, &Cell::j13, &Cell::j23, &Cell::k12, &Cell::k13, &Cell::k23};
      const int offDiagonalPlanes[] = {J12, J13, J23, K12, K13, K23};
      for (int t = 0; t < 6; t++) put(offDiagonal[t], masked(planes[offDiagonalPlanes[t]]));
      float(DiagonalCell::*const diagonal[])[L] = {&DiagonalCell::j11, &DiagonalCell::j22, &DiagonalCell::j33,
                                                   &DiagonalCell::k11, &DiagonalCell::k22, &DiagonalCell::k33};
      const int diagonalPlanes[] = {J11, J22, J33, K11, K22, K33};
      for (int t = 0; t < 6; t++) {
        gather(g, spans, masked(planes[diagonalPlanes[t]]), cells);
        for (int j = 0; j < L; j++) Lanes::storeAligned(mDiagonal[first + j].*diagonal[t], cells[j], mStream);
      }
    });
    _mm_sfence();
  }

  // Terms of one outer iteration: the robust data weights from the current
  // increment, the link weights, the matching sums (null: none) and the
  // relaxation factors omega / diagonal, formed here once instead of in
  // every sweep. Per pixel, in plain form: wl = x > 0 ? dx[i - 1] : 0 (the
  // left neighbour's wr, which the sweeps read), wu = y > 0 ? dy[i - w] : 0,
  // wr = x < w - 1 ? dx[i] : 0, wd = y < h - 1 ? dy[i] : 0. The diagonal
  // sums the link weights in the sweep's neighbour order left, up, right,
  // down.
  void setIterationTerms(const float* dx, const float* dy, const float* sw, const float* sumU, const float* sumV,
                         float deltaInvAlpha, float gammaInvAlpha, float omega) {
    const int w = mW, h = mH;
    const F omegaL = Lanes::set1(omega);
    forBlocks([&](int g, size_t first, const Span (&spans)[L]) {
      F left[L], up[L], right[L], down[L], su[L], sv[L], sums[L];
      auto row = [&](auto rowValue, F(&cells)[L]) { gather(g, spans, rowValue, cells); };
      row([&](size_t r, const Span& s, int) { return Lanes::spanLoad(dx + r - 1, Span{s.x0, 1, w}); }, left);
      row([&](size_t r, const Span& s, int y) { return y > 0 ? Lanes::spanLoad(dy + r - w, s) : Lanes::zero(); }, up);
      row([&](size_t r, const Span& s, int) { return Lanes::spanLoad(dx + r, Span{s.x0, 0, w - 1}); }, right);
      row([&](size_t r, const Span& s, int y) { return y < h - 1 ? Lanes::spanLoad(dy + r, s) : Lanes::zero(); },
          down);
      if (sw != nullptr) {
        row([&](size_t r, const Span& s, int) { return Lanes::spanLoad(sumU + r, s); }, su);
        row([&](size_t r, const Span& s, int) { return Lanes::spanLoad(sumV + r, s); }, sv);
        row([&](size_t r, const Span& s, int) { return Lanes::spanLoad(sw + r, s); }, sums);
      } else {
        for (int j = 0; j < L; j++) su[j] = sv[j] = sums[j] = Lanes::zero();
      }
      for (int j = 0; j < L; j++) {
        const size_t idx = first + j;
        Cell& c = mCells[idx];
        const DiagonalCell& e = mDiagonal[idx];
        const IncrementCell& inc = mIncrement[idx + mCols];
        const F a = load(inc.du, F()), b = load(inc.dv, F());
        const F j11 = load(e.j11, F()), j22 = load(e.j22, F()), k11 = load(e.k11, F()), k22 = load(e.k22, F());
        // Each quadratic form: the two groups in float, doubling and sum in double.
        const F d = robustWeight(deltaInvAlpha,
                                 residual(j11 * (a * a) + j22 * (b * b) + load(e.j33, F()),
                                          load(c.j12, F()) * a * b + load(c.j13, F()) * a + load(c.j23, F()) * b));
        const F gw = robustWeight(gammaInvAlpha,
                                  residual(k11 * (a * a) + k22 * (b * b) + load(e.k33, F()),
                                           load(c.k12, F()) * a * b + load(c.k13, F()) * a + load(c.k23, F()) * b));
        const F ns = Lanes::zero() + left[j] + up[j] + right[j] + down[j];
        // Lanes outside the level would divide by 0; the mask keeps them 0.
        const F valid = Lanes::laneMask(spans[0].x0 + j, w, h - L * g);
        const F cu = bitAnd(omegaL / (((d * j11 + ns) + gw * k11) + sums[j]), valid);
        const F cv = bitAnd(omegaL / (((d * j22 + ns) + gw * k22) + sums[j]), valid);
        Lanes::storeAligned(c.wu, up[j], mStreamIteration);
        Lanes::storeAligned(c.wr, right[j], mStreamIteration);
        Lanes::storeAligned(c.wd, down[j], mStreamIteration);
        Lanes::storeAligned(c.su, su[j], mStreamIteration);
        Lanes::storeAligned(c.sv, sv[j], mStreamIteration);
        Lanes::storeAligned(c.d, d, mStreamIteration);
        Lanes::storeAligned(c.g, gw, mStreamIteration);
        Lanes::storeAligned(c.cu, cu, mStreamIteration);
        Lanes::storeAligned(c.cv, cv, mStreamIteration);
      }
    });
    _mm_sfence();
  }

  void getIncrement(float* du, float* dv) const {
    const int w = mW, h = mH;
    forBlocks([&](int g, size_t first, const Span (&spans)[L]) {
      F rows[L];
      for (int pass = 0; pass < 2; pass++) {
        float* to = pass == 0 ? du : dv;
        for (int j = 0; j < L; j++) {
          const IncrementCell& inc = mIncrement[first + j + mCols];
          rows[j] = load(pass == 0 ? inc.du : inc.dv, F());
        }
        Lanes::transpose(rows);
        for (int k = 0; k < L; k++) {
          const int y = L * g + k;
          if (y < h) Lanes::spanStore(to + static_cast<size_t>(w) * y, spans[k], rows[k]);
        }
      }
    });
  }

  // `count` sweeps. In the plain order sweep s updates every cell of group
  // g = 0, 1, ... left to right after sweep s - 1 is done. A cell (g, c) of
  // sweep s reads its left and upper neighbours as sweep s left them,
  // (g, c - 1) and (g - 1, c + L - 1), and its own, right and lower ones as
  // sweep s - 1 left them, (g, c), (g, c + 1) and (g + 1, c - L + 1). Any
  // order that keeps those reads on the same values gives the same bits.
  // Here, in round r the sweeps s = 0, 1, ... update group r - s one after
  // the other, and the rounds run tile by tile, a tile being the cells with
  // c + (L - 1) g + s in [t, t + mTile): each read above then comes from
  // the same tile or an earlier one, and within a tile from an earlier
  // round or an earlier sweep of the round, while every overwrite of a
  // value still to be read comes later. A tile keeps to a narrow band of
  // columns per group, so the count sweeps reuse its cells from cache
  // instead of streaming the level count times.
  void sweeps(int count, float oneMinusOmega) {
    if (count <= 0) return;
    const F om1 = Lanes::set1(oneMinusOmega);
    const int first = kPad, last = kPad + mW + L - 2;  // columns holding pixels
    const int end = last + (L - 1) * (mGroups - 1) + (count - 1) + 1;
    for (int t = first; t < end; t += mTile)
      for (int r = 0; r < mGroups + count - 1; r++) {
        const int sFirst = std::max(0, r - (mGroups - 1)), sLast = std::min(count - 1, r);
        for (int s = sFirst; s <= sLast; s++) {
          const int g = r - s;
          const int shift = (L - 1) * g + s;
          const int c0 = std::max(first, t - shift), c1 = std::min(last + 1, t + mTile - shift);
          const size_t row = static_cast<size_t>(g) * mCols;
          const int rows = mH - L * g;
          for (int c = c0; c < c1; c++) updateCell(row + c, Lanes::laneMask(c - kPad, mW, rows), om1);
        }
      }
  }

private:
  static constexpr int kPad = L;  // columns before the first pixel column
  // Cache for the cells of a tile, and the columns a tile spans beyond its
  // width (the count sweeps' shifts and the upper neighbours).
  static constexpr size_t kCacheBytes = 1 << 20;
  static constexpr int kTileMargin = 2 * L;
  static constexpr size_t kStreamBytes = size_t(16) << 20;
  static constexpr size_t kLineBytes = 64;

  struct alignas(sizeof(F)) Cell {
    float wu[L], wr[L], wd[L];         // link weights to the upper, right and lower neighbour
    float ul[L], uu[L], ur[L], ud[L];  // u(n) - u of the flow entering the level
    float vl[L], vu[L], vr[L], vd[L];  // v(n) - v
    float j12[L], j13[L], j23[L], k12[L], k13[L], k23[L];  // off-diagonal data terms
    float d[L], g[L];                  // robust data weights wD, wG
    float cu[L], cv[L];                // omega / diagonal for du and dv
    float su[L], sv[L];                // matching sums
  };
  // The diagonal data terms, read only when the weights are renewed; kept
  // apart so that the sweeps stream less memory.
  struct alignas(sizeof(F)) DiagonalCell {
    float j11[L], j22[L], j33[L], k11[L], k22[L], k33[L];
  };
  // One cell of the increment; cell (g, c) of the cells is cell (g + 1, c)
  // of the increment, which has a zero group above and below.
  struct alignas(sizeof(F)) IncrementCell {
    float du[L], dv[L];
  };

  // The extent of a level's cells: groups of L rows, each of `cols` columns
  // (pixel columns kPad .. kPad + w + L - 2 in blocks of L, and one block
  // more for the reads of the right and the upper neighbours past them).
  // The increment has a zero group above the first and below the last.
  struct Layout {
    int groups, blocks, cols;
    size_t cells, increment;
  };
  static Layout layout(int w, int h) {
    Layout a;
    a.groups = (h + L - 1) / L;
    a.blocks = (w + 2 * L - 2) / L;
    a.cols = kPad + (a.blocks + 1) * L;
    a.cells = static_cast<size_t>(a.groups) * a.cols;
    a.increment = static_cast<size_t>(a.groups + 2) * a.cols;
    return a;
  }

  // cells[j] := cell j of the block's vector of a term given row by row:
  // lane k from rowValue(offset of row y, spans[k], y), y = L g + k, or 0
  // past the last row.
  template <class RowValue>
  void gather(int g, const Span (&spans)[L], RowValue rowValue, F (&cells)[L]) const {
    for (int k = 0; k < L; k++) {
      const int y = L * g + k;
      cells[k] = y < mH ? rowValue(static_cast<size_t>(mW) * y, spans[k], y) : Lanes::zero();
    }
    Lanes::transpose(cells);
  }

  // Calls f(g, first, spans) for every block of L cells of every group g
  // (0-based), `first` the index of its first cell and spans[k] the part of
  // row L g + k the block's lane k covers: x0 + j for cell j, where
  // x0 = spans[0].x0 is the block's first column less kPad.
  template <class Visit>
  void forBlocks(Visit f) const {
    Span spans[L];
    for (int g = 0; g < mGroups; g++)
      for (int b = 0; b < mBlocks; b++) {
        for (int k = 0; k < L; k++) spans[k] = Span{b * L - k, 0, mW};
        f(g, static_cast<size_t>(g) * mCols + kPad + static_cast<size_t>(b) * L, spans);
      }
  }

  // Updates cell idx; valid has all bits set in the lanes holding a pixel.
  [[gnu::always_inline]] inline void updateCell(size_t idx, F valid, F om1) {
    const Cell& s = mCells[idx];
    IncrementCell* p = &mIncrement[idx + mCols];
    // Cells from a cell to the one of the group above holding lane 0's
    // upper neighbour, and likewise to the group below for lane L - 1's
    // lower one.
    const size_t across = mCols - (L - 1);
    const F zero = Lanes::zero();

    const F uL = load(p[-1].du, F()), uR = load(p[1].du, F());
    const F vL = load(p[-1].dv, F()), vR = load(p[1].dv, F());
    const F uUp = Lanes::upper(load(p[-across].du, F()), uL), vUp = Lanes::upper(load(p[-across].dv, F()), vL);
    const F uDn = Lanes::lower(uR, load(p[across].du, F())), vDn = Lanes::lower(vR, load(p[across].dv, F()));

    const F wl = load(mCells[idx - 1].wr, F()), wu = load(s.wu, F()), wr = load(s.wr, F()), wd = load(s.wd, F());
    const F nu = (((zero + wl * (uL + load(s.ul, F()))) + wu * (uUp + load(s.uu, F()))) +
                  wr * (uR + load(s.ur, F()))) +
                 wd * (uDn + load(s.ud, F()));
    const F nv = (((zero + wl * (vL + load(s.vl, F()))) + wu * (vUp + load(s.vu, F()))) +
                  wr * (vR + load(s.vr, F()))) +
                 wd * (vDn + load(s.vd, F()));

    const F d = load(s.d, F()), g = load(s.g, F());
    const F j12 = load(s.j12, F()), k12 = load(s.k12, F());
    const F u0 = load(p->du, F()), v0 = load(p->dv, F());
    const F tu = ((nu - d * (j12 * v0 + load(s.j13, F()))) - g * (k12 * v0 + load(s.k13, F()))) - load(s.su, F());
    const F un = bitAnd(om1 * u0 + load(s.cu, F()) * tu, valid);
    const F tv = ((nv - d * (j12 * un + load(s.j23, F()))) - g * (k12 * un + load(s.k23, F()))) - load(s.sv, F());
    const F vn = bitAnd(om1 * v0 + load(s.cv, F()) * tv, valid);
    store(p->du, un);
    store(p->dv, vn);
  }

  int mW = 0, mH = 0, mGroups = 0, mBlocks = 0, mCols = 0, mTile = 0;
  bool mStream = false;           // write the level's terms past the caches, see setLevel
  bool mStreamIteration = false;  // likewise an iteration's
  WorkBuffer<Cell> mCells;             // per-pixel sweep terms of the level, cell by cell
  WorkBuffer<DiagonalCell> mDiagonal;  // diagonal data terms, cell by cell
  WorkBuffer<IncrementCell> mIncrement;  // du and dv in the skewed layout
};

// Smoothness weights of the links to the right (dx) and downward (dy)
// neighbour from u + du and v + dv, all W x H row-major.
void smoothnessWeights(const float* flowU, const float* flowV, const float* du, const float* dv, int w, int h,
                       float* dx, float* dy, const float* confidence, float epsilon, CMatrix<float>& u,
                       CMatrix<float>& uDeriv) {
  using NFlowStages::Scope;
  Scope stage(NFlowStages::SmoothnessWeights);
  const int n = w * h;
  CDerivative<float> central(3);
  ensureSize(u, w, h);
  ensureSize(uDeriv, w, h);
  float* pu = u.data();
  const float* pd = uDeriv.data();
  // dx and dy sum the two components' terms from +0, then take the robust
  // weight; the first component stores +0 + its term and the second
  // finishes, so that the planes are passed over once per component.
  auto finish = [&](int i, auto sum) {
    if (confidence == nullptr) return robustWeight(1.0, sum);
    const auto c = load(confidence + i, sum);
    return robustWeight(2.0, sum + broadcast(epsilon, sum) * (c * c));
  };
  for (int c = 0; c < 2; c++) {
    const bool last = c == 1;
    const float* f = c == 0 ? flowU : flowV;
    const float* inc = c == 0 ? du : dv;
    Lanes::forPixels(n, [&](int i, auto lanes) { store(pu + i, load(f + i, lanes) + load(inc + i, lanes)); });
    auto add = [&](float* p, int i, auto term) {
      const auto sum = (last ? load(p + i, term) : broadcast(0.0f, term)) + term;
      store(p + i, last ? finish(i, sum) : sum);
    };
    {
      Scope correlation(NFlowStages::Correlation);
      NFilter::filter(u, uDeriv, 1, central);
    }
    for (int y = 0; y < h; y++) {
      const int row = w * y;
      Lanes::forPixels(w - 1, [&](int x, auto lanes) {
        const int i = row + x;
        const auto half = broadcast(0.5f, lanes);
        const auto across = load(pu + i + 1, lanes) - load(pu + i, lanes);
        const auto along = (load(pd + i, lanes) + load(pd + i + 1, lanes)) * half;
        add(dx, i, across * across + along * along);
      });
      // The last column has no link to the right: its sum stays +0.
      dx[row + w - 1] = last ? finish(row + w - 1, 0.0f) : 0.0f;
    }
    {
      Scope correlation(NFlowStages::Correlation);
      NFilter::filter(u, uDeriv, central, 1);
    }
    Lanes::forPixels(w * (h - 1), [&](int i, auto lanes) {
      const auto half = broadcast(0.5f, lanes);
      const auto along = (load(pd + i, lanes) + load(pd + i + w, lanes)) * half;
      const auto across = load(pu + i + w, lanes) - load(pu + i, lanes);
      add(dy, i, along * along + across * across);
    });
    // Likewise the last row downward.
    for (int i = w * (h - 1); i < n; i++) dy[i] = last ? finish(i, 0.0f) : 0.0f;
  }
}

// Backward warping of the second image by the flow, bilinear, into the
// level's warped planes (channel c at warped + c W H); a pixel whose moved
// position leaves the image gets mask 0 and the first image's value, so
// that it has no temporal difference. On paths with gathers L pixels of a
// row at a time (warpVectors), each lane as NFlowWarp does a pixel (the
// inside rule of land, the blends of bilinear); the rest of a row, and
// every pixel on the other paths, by NFlowWarp itself (without gathers the
// loads would go one by one anyway).
#ifdef FLOW_PATH_GATHERS
int warpVectors(int w, int h, const std::vector<const CMatrix<float>*>& first, const std::vector<const float*>& second,
                const float* u, const float* v, float* warped, float* mask) {
  const size_t n = static_cast<size_t>(w) * h;
  const F endX = Lanes::set1(NFlowWarp::insideEnd(w)), endY = Lanes::set1(NFlowWarp::insideEnd(h));
  const F minusOne = Lanes::set1(-1.0f), one = Lanes::set1(1.0f);
  const int vectorWidth = w - w % L;
  for (int y = 0; y < h; y++) {
    const F fyBase = Lanes::set1(static_cast<float>(y));
    for (int x = 0; x < vectorWidth; x += L) {
      const int i = x + w * y;
      const F fx = (Lanes::set1(static_cast<float>(x)) + Lanes::iota()) + load(u + i, F());
      const F fy = fyBase + load(v + i, F());
      const F inside = bitAnd(bitAnd(Lanes::greater(fx, minusOne), Lanes::less(fx, endX)),
                              bitAnd(Lanes::greater(fy, minusOne), Lanes::less(fy, endY)));
      // Lanes outside are not truncated into indices that are used.
      const Lanes::I ix = Lanes::truncate(bitAnd(fx, inside)), iy = Lanes::truncate(bitAnd(fy, inside));
      const F a = fx - Lanes::toLanes(ix), b = fy - Lanes::toLanes(iy);
      const Lanes::I j = Lanes::indexOf(ix, iy, w);
      store(mask + i, bitAnd(one, inside));
      for (size_t c = 0; c < first.size(); c++) {
        const float* s = second[c];
        const F top = Lanes::blend(Lanes::gather(s, j, inside), Lanes::gather(s + 1, j, inside), a);
        const F bottom = Lanes::blend(Lanes::gather(s + w, j, inside), Lanes::gather(s + w + 1, j, inside), a);
        store(warped + i + n * c, Lanes::select(inside, Lanes::blend(top, bottom, b), load(first[c]->data() + i, F())));
      }
    }
  }
  return vectorWidth;
}
#endif

void warpSecondImage(int w, int h, const std::vector<const CMatrix<float>*>& first,
                     const std::vector<const float*>& second, const float* u, const float* v, float* warped,
                     float* mask) {
  const size_t n = static_cast<size_t>(w) * h;
  const size_t channels = first.size();
#ifdef FLOW_PATH_GATHERS
  const int vectorWidth = warpVectors(w, h, first, second, u, v, warped, mask);
#else
  const int vectorWidth = 0;
#endif
  const float endX = NFlowWarp::insideEnd(w), endY = NFlowWarp::insideEnd(h);
  for (int y = 0; y < h; y++)
    for (int x = vectorWidth; x < w; x++) {
      const int i = x + w * y;
      NFlowWarp::Landing p;
      if (NFlowWarp::land(x, y, u[i], v[i], w, endX, endY, p)) {
        mask[i] = 1.0f;
        for (size_t c = 0; c < channels; c++) warped[i + n * c] = NFlowWarp::bilinear(second[c], w, p);
      } else {
        mask[i] = 0.0f;
        for (size_t c = 0; c < channels; c++) warped[i + n * c] = (*first[c])[i];
      }
    }
}

void solveLevel(const LevelInput& in, CTensor<float>& flow, float alpha, float beta, float gamma, float epsilon,
                int outerIterations, int sorIterations, float omega, float delta, LevelBuffers& ws,
                SkewedSweep& sor) {
  const int w = in.w;
  const int h = in.h;
  const int n = w * h;
  ensureLength(ws.planes, static_cast<size_t>(PLANE_COUNT) * n);
  auto plane = [&](int k) { return ws.planes.data() + static_cast<size_t>(k) * n; };
  using NFlowStages::Scope;

  // Brightness (J) and gradient (K) constancy tensors, summed over the
  // channels and built once for the level; the mask is applied on their way
  // into the sweep's cells.
  float* tensorPlanes[NRobustDataTerm::TENSOR_PLANES];
  for (int k = J11; k <= K23; k++) tensorPlanes[k] = plane(k);
  {
    Scope stage(NFlowStages::DataTensors);
    if (in.first.empty()) std::fill(plane(J11), plane(NRobustDataTerm::TENSOR_PLANES), 0.0f);
    for (size_t k = 0; k < in.first.size(); k++)
      NRobustDataTerm::addChannel(*in.first[k], in.second[k], tensorPlanes, ws.derivatives, k == 0);
  }

  const float invAlpha = 1.0f / alpha;
  const float* u = flow.data();
  const float* v = flow.data() + n;
  float *dx = plane(DX), *dy = plane(DY);
  float *sw = plane(SW), *su = plane(SU), *sv = plane(SV), *du = plane(DU), *dv = plane(DV);
  {
    Scope stage(NFlowStages::LevelTerms);
    std::fill(du, du + 2 * static_cast<size_t>(n), 0.0f);
    sor.setLevel(w, h);
    sor.setLevelTerms(u, v, tensorPlanes, in.mask);
  }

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
      Scope stage(NFlowStages::MatchingSums);
      std::fill(sw, sw + 3 * static_cast<size_t>(n), 0.0f);
      NRobustDataTerm::addMatchingSums(n, u, v, du, dv, in.matchU, in.matchV, in.matchWeight, betaInvAlpha, sw, su,
                                       sv);
    }

    {
      // Without any match the sums are all +0, which is what the cells get.
      Scope stage(NFlowStages::IterationTerms);
      sor.setIterationTerms(dx, dy, anyMatch ? sw : nullptr, su, sv, deltaInvAlpha, gammaInvAlpha, omega);
    }
    {
      Scope stage(NFlowStages::Sweeps);
      sor.sweeps(sorIterations, oneMinusOmega);
    }
    Scope stage(NFlowStages::Increment);
    sor.getIncrement(du, dv);
  }

  Scope stage(NFlowStages::Increment);
  float* f = flow.data();
  Lanes::forPixels(n, [&](int i, auto lanes) {
    store(f + i, load(f + i, lanes) + load(du + i, lanes));
    store(f + n + i, load(f + n + i, lanes) + load(dv + i, lanes));
  });
}
