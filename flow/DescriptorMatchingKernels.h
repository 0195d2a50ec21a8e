// The vector parts of CMatching::hogMatching for one instruction-set path,
// compiled once per path by DescriptorMatching.cpp through ForEachPath.h
// (hence no include guard). Each decides exactly as its plain form there
// (`compatible`, and the in-order distances of boundedDistance, which the
// scans still take for every candidate they do not pass over).

// The pixel-major copy of the histograms and the norms of the half cells
// (FrameView::cells, norms): L pixels of L planes at a time, transposed in
// registers; slot 15 of a cell gets +0. The norms as partNorm, the squares
// summed in bin order.
void pixelMajor(const float* planes, int plane, float* cells, float* norms) {
  constexpr int L = Lanes::kWidth;
  int i = 0;
  for (; i + L <= plane; i += L) {
    Lanes::NormSums low = Lanes::noSquares(), high = Lanes::noSquares();
    for (int b0 = 0; b0 < kStride; b0 += L) {
      Lanes::F rows[L];
      for (int j = 0; j < L; j++) {
        if (b0 + j < kBins) {
          rows[j] = load(planes + static_cast<std::size_t>(b0 + j) * plane + i, Lanes::F());
          Lanes::addSquares(b0 + j < kHalf ? low : high, rows[j]);
        } else {
          rows[j] = Lanes::zero();
        }
      }
      Lanes::transpose(rows);
      for (int j = 0; j < L; j++) store(cells + static_cast<std::size_t>(i + j) * kStride + b0, rows[j]);
    }
    store(norms + i, Lanes::norms(low));
    store(norms + plane + i, Lanes::norms(high));
  }
  for (; i < plane; i++) {
    float* cell = cells + static_cast<std::size_t>(i) * kStride;
    for (int b = 0; b < kBins; b++) cell[b] = planes[static_cast<std::size_t>(b) * plane + i];
    cell[kBins] = 0.0f;
    norms[i] = partNorm(cell, 0, kHalf);
    norms[plane + i] = partNorm(cell, kHalf, kBins);
  }
}

// Appends to the candidates of each record of a batch (those of record k
// from out + k slots on) the pixels of its window on the runs, in order,
// that are compatible with the record's pixel of frame a: L pixels at a
// time (the last group of a run masked to it), with the float operations
// of `compatible` per lane. Writes up to L - 1 ints beyond a record's last
// kept pixel.
void collectCompatible(const FrameView& a, const FrameView& b, const RowRun* runs, int runCount,
                       BatchRecord* records, int recordCount, int* out, std::size_t slots) {
  using Lanes::F;
  struct Constants {
    F energy, energyScaled, colour0, colour1, colour2;
  };
  Constants constants[kBatch];
  for (int k = 0; k < recordCount; k++) {
    const int pa = records[k].pixel;
    constants[k] = {Lanes::set1(a.energy[pa]), Lanes::set1(kRatio * a.energy[pa]), Lanes::set1(a.colour[0][pa]),
                    Lanes::set1(a.colour[1][pa]), Lanes::set1(a.colour[2][pa])};
  }
  const F ratio = Lanes::set1(kRatio);
  const F limit = Lanes::set1(kColourLimit);
  for (int r = 0; r < runCount; r++) {
    const RowRun& run = runs[r];
    const float* energyB = b.energy + run.rowStart;
    const float* colourB0 = b.colour[0] + run.rowStart;
    const float* colourB1 = b.colour[1] + run.rowStart;
    const float* colourB2 = b.colour[2] + run.rowStart;
    for (int k = 0; k < recordCount; k++) {
      BatchRecord& record = records[k];
      const int from = static_cast<int>(std::max<std::int64_t>(run.lo + record.shift, record.x0));
      const int to = static_cast<int>(std::min<std::int64_t>(run.hi + record.shift, record.x1));
      const Constants& c = constants[k];
      int* list = out + k * slots;
      int n = record.count;
      // Whole groups of L, then the rest masked.
      auto group = [&](int x, auto loadAt, Lanes::Mask lanes) __attribute__((always_inline)) {
        const F energy = loadAt(energyB);
        const Lanes::Mask energies =
            Lanes::both(Lanes::notGreater(energy, c.energyScaled), Lanes::notGreater(c.energy, ratio * energy));
        const F d0 = c.colour0 - loadAt(colourB0);
        const F d1 = c.colour1 - loadAt(colourB1);
        const F d2 = c.colour2 - loadAt(colourB2);
        const Lanes::Mask colour = Lanes::lessEqual((d0 * d0 + d1 * d1) + d2 * d2, limit);
        n += Lanes::compress(list + n, Lanes::both(Lanes::both(energies, colour), lanes), run.rowStart + x);
      };
      int x = from;
      for (; x + Lanes::kWidth - 1 <= to; x += Lanes::kWidth)
        group(
            x, [x](const float* row) __attribute__((always_inline)) { return load(row + x, F()); },
            Lanes::spanLanes(Span{0, 0, Lanes::kWidth}));
      if (x <= to) {
        const Span lanes{x, x, to + 1};
        group(
            x, [&lanes](const float* row) __attribute__((always_inline)) { return Lanes::spanLoad(row, lanes); },
            Lanes::spanLanes(lanes));
      }
      record.count = n;
    }
  }
}

// Adds the squared differences of one cell, L lanes at a time, into the
// kStride / L running vectors of the reordered sum.
inline void addCellSquares(const float* ref, const float* cell, Lanes::F* sum) {
  constexpr int L = Lanes::kWidth;
  for (int j = 0; j < kStride / L; j++) {
    const Lanes::F d = load(ref + j * L, Lanes::F()) - load(cell + j * L, Lanes::F());
    sum[j] = sum[j] + d * d;
  }
}

// The running vectors added together, then their lanes.
inline float reorderedSum(const Lanes::F* sum) {
  Lanes::F total = sum[0];
  for (int j = 1; j < kStride / Lanes::kWidth; j++) total = total + sum[j];
  return Lanes::sumLanes(total);
}

// True only if the distance of the candidate is certainly at least `bound`,
// judged from the same squares summed in another order: per cell, L lanes
// at a time into kStride / L running vectors, whose lanes are then added in
// any order. Any order of summing n non-negative floats stays within a
// factor 1 +- g of the exact sum, g = (n-1)u / (1 - (n-1)u) < 9e-6 for the
// at most 144 terms (zero pads included), u = 2^-24; so when the squares of
// the first cells sum to at least bound / (1 - 2^-15) in this order, their
// in-order sum reaches bound too (2^-15 > 2g / (1 + g)), and so does the
// whole in-order distance. The candidates this cannot settle get the
// in-order sum; the results are those of the in-order sums alone. A NaN sum
// proves nothing (the comparison fails); an infinite one means a huge
// in-order sum as well.
inline bool certainlyReaches(const float* reference, const FrameView& frame, int pixel, const int offsets[kCells],
                             float bound) {
  const double needed = static_cast<double>(bound);
  Lanes::F sum[kStride / Lanes::kWidth];
  for (Lanes::F& part : sum) part = Lanes::zero();
  for (int c = 0; c < kCells; c++) {
    addCellSquares(reference + c * kStride, frame.cellsAt(pixel + offsets[c]), sum);
    if (static_cast<double>(reorderedSum(sum)) * (1.0 - 1.0 / 32768.0) >= needed) return true;
  }
  return false;
}

// The squares of the distance summed as certainlyReaches sums them, all
// cells: by the same argument the in-order distance is at most this sum
// times 1 + 2^-15 (and at least that much below it).
float reorderedDistance(const float* reference, const FrameView& frame, int pixel, const int offsets[kCells]) {
  Lanes::F sum[kStride / Lanes::kWidth];
  for (Lanes::F& part : sum) part = Lanes::zero();
  for (int c = 0; c < kCells; c++) addCellSquares(reference + c * kStride, frame.cellsAt(pixel + offsets[c]), sum);
  return reorderedSum(sum);
}

// Distances of the candidates in scan order, handed to `update` one by one
// in that order; `bound` gives the bound at which a distance no longer
// changes anything (it only falls as update runs). Candidates that certainly
// reach it are passed over: on the paths with gathers those whose lower
// bound from the cell norms (see normThreshold) reaches it, L at a
// time, then those that certainlyReaches settles.
template <class Bound, class Update>
inline void scanCandidates(const int* candidates, int n, const float* reference, const float* referenceNorms,
                           const FrameView& frame, const int offsets[kCells], const Known& known, Bound bound,
                           Update update) {
  // The candidate's distance from `known`, else from the reordered bound or
  // the in-order sum.
  auto distance = [&](int p) __attribute__((always_inline)) {
    for (int j = 0; j < known.count; j++)
      if (p == known.pixel[j]) return update(p, known.distance[j]);
    const float limit = bound();
    if (certainlyReaches(reference, frame, p, offsets, limit)) return;
    update(p, boundedDistance(reference, frame, p, offsets, limit));
  };
#ifdef FLOW_PATH_GATHERS
  constexpr int L = Lanes::kWidth;
  using Lanes::F;
  F norm[2 * kCells], slack[2 * kCells];
  for (int h = 0; h < 2 * kCells; h++) {
    norm[h] = Lanes::set1(referenceNorms[h]);
    slack[h] = Lanes::set1(kNormSlack * referenceNorms[h]);
  }
  const float* halves[2] = {frame.norms.get(), frame.norms.get() + static_cast<std::size_t>(frame.width) * frame.height};
  const F kappa = Lanes::set1(kNormSlack);
  int kept[L];
  for (int i = 0; i < n; i += L) {
    const Lanes::Mask lanes = Lanes::spanLanes(Span{i, i, n});
    const Lanes::I pixels = Lanes::loadInts(candidates + i);
    F lower = Lanes::zero();
    for (int c = 0; c < kCells; c++) {
      const Lanes::I around = Lanes::plusInts(pixels, offsets[c]);
      for (int half = 0; half < 2; half++) {
        const int h = half * kCells + c;
        const F other = Lanes::gather(halves[half], around, lanes);
        const F e = Lanes::positivePart(Lanes::magnitude(norm[h] - other) - (slack[h] + kappa * other));
        lower = lower + e * e;
      }
    }
    const int k = Lanes::compressInts(kept, Lanes::both(Lanes::below(lower, Lanes::set1(normThreshold(bound()))), lanes),
                                      pixels);
    for (int j = 0; j < k; j++)
      for (int c = 0; c < kAheadCells; c++)
        _mm_prefetch(reinterpret_cast<const char*>(frame.cellsAt(kept[j] + offsets[c])), _MM_HINT_T0);
    for (int j = 0; j < k; j++) distance(kept[j]);
  }
#else
  (void)referenceNorms;
  for (int i = 0; i < n; i++) {
    const int p = candidates[i];
    // The cells of the candidates a few steps ahead, whose first cells most
    // candidates end with.
    if (i + kAhead < n) {
      const int q = candidates[i + kAhead];
      for (int c = 0; c < kAheadCells; c++)
        _mm_prefetch(reinterpret_cast<const char*>(frame.cellsAt(q + offsets[c])), _MM_HINT_T0);
    }
    distance(p);
  }
#endif
}

// The forward scan: best and second best (started at their given values)
// and the pixel of the best.
void scanForward(const int* candidates, int n, const float* reference, const float* referenceNorms,
                 const FrameView& frame, const int offsets[kCells], const Known& known, float& best,
                 float& secondBest, int& bestPixel) {
  float b = best, s = secondBest;
  int pixel = bestPixel;
  scanCandidates(
      candidates, n, reference, referenceNorms, frame, offsets, known, [&s]() __attribute__((always_inline)) { return s; },
      [&](int p, float d) __attribute__((always_inline)) {
        if (d < b) {
          s = b;
          b = d;
          pixel = p;
        } else {
          s = std::min(s, d);
        }
      });
  best = b;
  secondBest = s;
  bestPixel = pixel;
}

// The backward scan: the best (started at its given value) and its pixel.
void scanBackward(const int* candidates, int n, const float* reference, const float* referenceNorms,
                  const FrameView& frame, const int offsets[kCells], const Known& known, float& best,
                  int& bestPixel) {
  float b = best;
  int pixel = bestPixel;
  scanCandidates(
      candidates, n, reference, referenceNorms, frame, offsets, known, [&b]() __attribute__((always_inline)) { return b; },
      [&](int p, float d) __attribute__((always_inline)) {
        if (d < b) {
          b = d;
          pixel = p;
        }
      });
  best = b;
  bestPixel = pixel;
}
