// The pair cache against the plain affinity and neighbour functions, bit for
// bit, on random trajectories: short and long ones (beyond the table of
// means), late starts, gaps, trajectories without colours, lists already
// filled, of length 0 or shortened, and pairs near the cut-offs of the mean
// distance and of the lists.
#include "segmentation/Affinity.h"

#include "segmentation/AffinityKernels.h"
#include "tests/CpuPaths.h"
#include "tests/SameBits.h"
#include "tests/segmentation/NeighbourLists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pair_cache_test {


// Positions near (x, y), drifting by (dx, dy) per frame with jitter; the
// start pixel is whole.
CTrack randomTrack(std::mt19937& rng, int first, int length, float x, float y, float dx, float dy) {
  std::uniform_real_distribution<float> jitter(-0.8f, 0.8f), rate(0.0f, 0.3f), colour(0.0f, 255.0f);
  CTrack track;
  track.mFirstFrame = first;
  track.mStartX = static_cast<int>(x);
  track.mStartY = static_cast<int>(y);
  float variation = 0.0f;
  for (int k = 1; k <= length; k++) {
    track.mPositionX.push_back(x + dx * k + jitter(rng));
    track.mPositionY.push_back(y + dy * k + jitter(rng));
    variation += rate(rng);
    track.mVariation.push_back(variation);
  }
  for (int k = 0; k <= length; k++) {
    track.mColorL.push_back(colour(rng));
    track.mColorA.push_back(colour(rng));
    track.mColorB.push_back(colour(rng));
  }
  return track;
}

std::vector<CTrack> randomTracks(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> firstFrame(0, 12), pick(0, 99);
  std::uniform_real_distribution<float> where(0.0f, 260.0f), speed(-2.0f, 2.0f);
  std::vector<CTrack> tracks;
  for (int k = 0; k < count; k++) {
    int first = firstFrame(rng);
    int kind = pick(rng);
    int length = kind < 10 ? kind % 4 : kind < 20 ? 33 + kind % 8 : 4 + kind % 9;  // short, untabled, usual
    if (kind == 99) length = 0;
    float x = where(rng), y = where(rng) * 0.5f;
    // Some sit 100 px (give or take a rounding) to the right of an earlier
    // one, or on it: the cut-offs of the distance and of the lists.
    if (!tracks.empty() && kind % 5 == 0) {
      const CTrack& other = tracks[rng() % tracks.size()];
      x = other.mStartX + (kind % 2 ? 100.0f : 0.0f) + (static_cast<int>(rng() % 3) - 1) * 0.001f;
      y = static_cast<float>(other.mStartY);
    }
    CTrack track = randomTrack(rng, first, length, x, y, speed(rng), speed(rng) * 0.5f);
    if (kind % 7 == 0) {
      track.mColorL.clear();
      track.mColorA.clear();
      track.mColorB.clear();
    }
    if (kind == 98 && length > 0) track.mPositionX[length / 2] = std::numeric_limits<float>::quiet_NaN();
    tracks.push_back(track);
  }
  return tracks;
}

TEST(PairCacheTest, DistanceEqualsComputeDistance) {
  for (float p : {0.5f, 0.2f}) {
    std::vector<CTrack> tracks = randomTracks(11, 160);
    CPairCache cache(tracks, p);
    int edges = 0, apart = 0;
    for (int i = 0; i < static_cast<int>(tracks.size()); i++)
      for (int j = 0; j < static_cast<int>(tracks.size()); j++) {
        float expected = computeDistance(tracks[i], tracks[j], i, j, 0.0f, p);
        ASSERT_TRUE(sameBits(cache.distance(i, j), expected)) << i << ", " << j;
        if (cache.surelyApart(i, j)) {
          ASSERT_FALSE(expected > 0.0f) << i << ", " << j;
          apart++;
        }
        if (expected > 0.0f) edges++;
      }
    // Both outcomes occur, and the shortcut settles a fair share of pairs.
    EXPECT_GT(edges, 2000);
    EXPECT_GT(apart, 4000);
  }
}

TEST(PairCacheTest, BoxesKeepPairsAtTheDistanceCutOff) {
  // Mean distance exactly 100, also through the truncated first sample of a
  // trajectory that starts a frame earlier: still evaluated.
  auto standing = [](int first, float x, int length) {
    CTrack track;
    track.mFirstFrame = first;
    track.mStartX = static_cast<int>(x);
    track.mStartY = 0;
    for (int k = 0; k < length; k++) {
      track.mPositionX.push_back(x);
      track.mPositionY.push_back(0.0f);
      track.mVariation.push_back(k + 1.0f);
    }
    for (int k = 0; k <= length; k++) {
      track.mColorL.push_back(100.0f);
      track.mColorA.push_back(128.0f);
      track.mColorB.push_back(128.0f);
    }
    return track;
  };
  std::vector<CTrack> tracks = {standing(1, 0.0f, 3), standing(0, 100.0f, 4), standing(1, 100.0f, 3)};
  tracks[1].mPositionX[0] = 100.75f;
  CPairCache cache(tracks, 0.5f);
  for (int j : {1, 2}) {
    ASSERT_GT(computeDistance(tracks[0], tracks[j], 0, j, 0.0f, 0.5f), 0.0f);
    EXPECT_FALSE(cache.surelyApart(0, j));
    EXPECT_FALSE(cache.surelyApart(j, 0));
  }
}

TEST(PairCacheTest, NotSurelyApartListsThePlacesThePlainTestKeeps) {
  // Boxes around the 100-pixel cut-off (both axes, corners), frame ranges
  // that share 0, 1 or 2 frames, and boxes without positions (NaN), tested
  // from every offset of a column for counts around the lanes of every
  // path, on every path.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> offset(-110.0f, 110.0f), size(0.0f, 8.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto randomPlace = [&]() {
    const int first = static_cast<int>(rng() % 6);
    const float x = offset(rng), y = rng() % 3 == 0 ? offset(rng) : 0.0f;
    CPairCache::Place p{first, first + static_cast<int>(rng() % 4), x, x + size(rng), y, y + size(rng)};
    if (rng() % 15 == 0) p.xLow = p.xHigh = nan;
    if (rng() % 15 == 0) p.yHigh = nan;
    return p;
  };
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    const CPairCache::Place p = randomPlace();
    CPairCache::PlaceColumns places;
    const std::size_t total = rng() % 40;
    for (std::size_t k = 0; k < total; k++) places.push_back(randomPlace());
    for (std::size_t from = 0; from <= total; from++) {
      std::vector<std::size_t> expected;
      for (std::size_t k = 0; from + k < total; k++)
        if (!CPairCache::surelyApart(p, places[from + k])) expected.push_back(k);
      std::vector<std::size_t> plain{99};
      NAffinity::notSurelyApartPlain(p, places, from, total - from, plain);
      ASSERT_EQ(plain, expected) << "plain form, from " << from;
      for (NCpu::Path path : supportedCpuPaths()) {
        NCpu::ForcePath forced(path);
        std::vector<std::size_t> found{99};
        CPairCache::notSurelyApart(p, places, from, total - from, found);
        ASSERT_EQ(found, expected) << cpuPathName(path) << ", from " << from;
      }
    }
  }
}

// Every path gives the plain test's positions, so only the lanes of the
// table a forced path takes tell that it runs its own kernel.
TEST(PairCacheTest, EachPathTakesItsOwnKernel) {
  for (NCpu::Path path : supportedCpuPaths()) {
    NCpu::ForcePath forced(path);
    EXPECT_EQ(NAffinity::kernelLanes(), cpuPathLanes(path)) << cpuPathName(path);
  }
}

TEST(PairCacheTest, TruncatedFirstSampleCanBringAPairIntoTheLists) {
  // b's first common sample, 10.9, counts as 10: E = 10.675^2 = 113.96,
  // below the squared distance of the positions, 10.9^2 = 118.81, and below
  // the one slot of each list (116).
  CTrack a, b;
  a.mFirstFrame = 1;
  b.mFirstFrame = 0;
  b.mStartX = 11;
  a.mPositionX = {0.0f, 0.0f, 0.0f};
  b.mPositionX = {10.9f, 10.9f, 10.9f, 10.9f};
  a.mPositionY = a.mVariation = std::vector<float>(3, 0.0f);
  b.mPositionY = b.mVariation = std::vector<float>(4, 0.0f);
  for (CTrack* track : {&a, &b}) {
    freshNeighbourList(*track, 1);
    track->mNeighbour(0) = 9;
    track->mNeighbourDx(0) = 10.0f;
    track->mNeighbourDy(0) = 4.0f;
  }
  std::vector<CTrack> tracks = {a, b};
  CVector<char> admitted(2);
  admitted.fill(1);
  CPairCache(tracks, 0.5f).nearestNeighbors(tracks, admitted);
  EXPECT_EQ(tracks[0].mNeighbour(0), 1);
  EXPECT_EQ(tracks[1].mNeighbour(0), 0);
  EXPECT_EQ(tracks[0].mNeighbourDx(0), (((10.0f + 10.9f) + 10.9f) + 10.9f) * 0.25f);

  // From fresh lists of one slot, with c standing at (10, 4), E = 116,
  // nearer in x: a's slot still goes to b.
  CTrack c;
  c.mFirstFrame = 1;
  c.mStartX = 10;
  c.mStartY = 4;
  c.mPositionX = std::vector<float>(3, 10.0f);
  c.mPositionY = std::vector<float>(3, 4.0f);
  c.mVariation = std::vector<float>(3, 0.0f);
  tracks = {a, b, c};
  for (CTrack& track : tracks) freshNeighbourList(track, 1);
  CVector<char> all(3);
  all.fill(1);
  CPairCache(tracks, 0.5f).nearestNeighbors(tracks, all);
  EXPECT_EQ(tracks[0].mNeighbour(0), 1);
}

// The pair-by-pair loop over the admitted pairs, as the graph building runs it.
void pairByPair(std::vector<CTrack>& tracks, const CVector<char>& admitted) {
  for (int i = 0; i < static_cast<int>(tracks.size()); i++) {
    if (!admitted(i)) continue;
    for (int j = i + 1; j < static_cast<int>(tracks.size()); j++)
      if (admitted(j)) computeNearestNeighbors(tracks[i], tracks[j], i, j);
  }
}

// The cache's neighbour pass against the pair-by-pair loop, from the same lists.
void expectSameAsPairByPair(std::vector<CTrack> actual, const CVector<char>& admitted) {
  std::vector<CTrack> expected = actual;
  pairByPair(expected, admitted);
  CPairCache(actual, 0.5f).nearestNeighbors(actual, admitted);
  for (size_t i = 0; i < actual.size(); i++) {
    ASSERT_EQ(actual[i].mNeighbour.size(), expected[i].mNeighbour.size());
    for (int j = 0; j < actual[i].mNeighbour.size(); j++) {
      EXPECT_EQ(actual[i].mNeighbour(j), expected[i].mNeighbour(j)) << "track " << i << " slot " << j;
      EXPECT_TRUE(sameBits(actual[i].mNeighbourDx(j), expected[i].mNeighbourDx(j))) << "track " << i << " slot " << j;
      EXPECT_TRUE(sameBits(actual[i].mNeighbourDy(j), expected[i].mNeighbourDy(j))) << "track " << i << " slot " << j;
    }
  }
}

TEST(PairCacheTest, FreshListsEqualThePairByPairLoop) {
  // Fresh lists, as the tracking leaves them: the cache picks each list's
  // best partners near it instead of offering every pair in turn. Standing
  // trajectories on a grid give many equal E, where the later pair must win;
  // lists of 0, 1 and 3 slots, trajectories without positions, a NaN
  // position and some not admitted take part.
  std::vector<CTrack> tracks = randomTracks(23, 200);
  for (int k = 0; k < 60; k++) {
    CTrack grid;
    grid.mFirstFrame = k % 3;
    grid.mStartX = 20 + 4 * (k % 10);
    grid.mStartY = 20 + 4 * (k / 10);
    for (int t = 0; t < 5; t++) {
      grid.mPositionX.push_back(static_cast<float>(grid.mStartX));
      grid.mPositionY.push_back(static_cast<float>(grid.mStartY));
      grid.mVariation.push_back(t + 1.0f);
    }
    tracks.insert(tracks.begin() + 3 * k, grid);
  }
  freshNeighbourList(tracks[5], 0);
  freshNeighbourList(tracks[17], 1);
  freshNeighbourList(tracks[40], 3);
  CVector<char> admitted(static_cast<int>(tracks.size()));
  for (int i = 0; i < admitted.size(); i++) admitted(i) = i % 13 != 7;
  expectSameAsPairByPair(tracks, admitted);
}

TEST(PairCacheTest, NearestNeighborsEqualThePairByPairLoop) {
  std::vector<CTrack> tracks = randomTracks(5, 300);
  // Lists as a track cache might leave them: some filled already, one of
  // length 0, one shortened to three slots. The cache then offers every
  // pair in turn as the loop does.
  for (int i = 0; i < 40; i++) computeNearestNeighbors(tracks[i], tracks[i + 40], i, i + 40);
  freshNeighbourList(tracks[7], 0);
  freshNeighbourList(tracks[8], 3);
  CVector<char> admitted(static_cast<int>(tracks.size()));
  for (int i = 0; i < admitted.size(); i++) admitted(i) = i % 11 != 3;
  expectSameAsPairByPair(tracks, admitted);
}

// A trajectory from (x, y), a whole pixel, moving by (vx, vy) per frame over
// frames first ... first + length.
CTrack steadyTrack(int first, int length, float x, float y, float vx, float vy) {
  CTrack track;
  track.mFirstFrame = first;
  track.mStartX = static_cast<int>(x);
  track.mStartY = static_cast<int>(y);
  for (int k = 1; k <= length; k++) {
    track.mPositionX.push_back(x + vx * k);
    track.mPositionY.push_back(y + vy * k);
    track.mVariation.push_back(static_cast<float>(k));
  }
  track.mColorL.assign(static_cast<size_t>(length) + 1, 100.0f);
  track.mColorA.assign(static_cast<size_t>(length) + 1, 128.0f);
  track.mColorB.assign(static_cast<size_t>(length) + 1, 128.0f);
  return track;
}

TEST(PairCacheTest, FastTrajectoriesWithWideBoxesEqualThePairByPairLoop) {
  const struct {
    const char* what;
    std::vector<CTrack> tracks;
  } cases[] = {
      // A trajectory moving 24 px a frame, in each of four directions, is
      // met over its last two frames, whose mean lies 12 px before its last
      // position: by one standing 3 px past that position (E = 225) and by
      // one standing 32 px back (E = 400) that the search meets first; and
      // so over its first two frames, from its start. The box that settles
      // pairs must reach the first and the last position.
      {"boxes hold the first and the last position",
       [] {
         std::vector<CTrack> tracks;
         const float directions[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
         for (int d = 0; d < 4; d++) {
           const float ux = directions[d][0], uy = directions[d][1];
           const float x = 400.0f + 1000.0f * d, y = 400.0f;
           const float endX = x + 5 * 24 * ux, endY = y + 5 * 24 * uy;
           tracks.push_back(steadyTrack(0, 5, x, y, 24 * ux, 24 * uy));
           tracks.push_back(steadyTrack(4, 2, endX - 32 * ux, endY - 32 * uy, 0, 0));
           tracks.push_back(steadyTrack(4, 2, endX + 3 * ux, endY + 3 * uy, 0, 0));
           tracks.push_back(steadyTrack(0, 1, x + 32 * ux, y + 32 * uy, 0, 0));
           tracks.push_back(steadyTrack(0, 1, x - 3 * ux, y - 3 * uy, 0, 0));
         }
         return tracks;
       }()},
      // Two trajectories 200 px wide, moving 20 px a frame, meet over two
      // frames with E = 100, their box centres 190 px apart; two standing
      // just right of the first one's centre, 50 and 60 px aside (E = 2501
      // and 3604), are met first and fill its list. The search in x must
      // reach both half widths past the centre.
      {"reach of two half widths",
       {steadyTrack(0, 10, 0, 0, 20, 0), steadyTrack(0, 10, 101, 50, 0, 0), steadyTrack(0, 10, 102, -60, 0, 0),
        steadyTrack(9, 10, 190, 0, 20, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CTrack> tracks = c.tracks;
    CVector<char> admitted(static_cast<int>(tracks.size()));
    admitted.fill(1);
    // Two slots, for both partners of a fast trajectory.
    for (CTrack& track : tracks) freshNeighbourList(track, 2);
    {
      SCOPED_TRACE("fresh lists");
      expectSameAsPairByPair(tracks, admitted);
    }
    // Lists filled at E = 361, which only the nearer partners enter.
    for (CTrack& track : tracks)
      for (int slot = 0; slot < 2; slot++) {
        track.mNeighbour(slot) = 0;
        track.mNeighbourDx(slot) = 0.0f;
        track.mNeighbourDy(slot) = 19.0f;
      }
    SCOPED_TRACE("filled lists");
    expectSameAsPairByPair(tracks, admitted);
  }
}

}  // namespace pair_cache_test
