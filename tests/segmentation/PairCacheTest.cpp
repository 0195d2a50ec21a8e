// The pair cache against the plain affinity and neighbour functions, bit for
// bit, on random trajectories: short and long ones (beyond the table of
// means), late starts, gaps, trajectories without colours, lists already
// filled, of length 0 or shortened, and pairs near the cut-offs of the mean
// distance and of the lists.
#include "segmentation/Affinity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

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
    track->mNeighbour = CVector<int>(1);
    track->mNeighbourDx = CVector<float>(1);
    track->mNeighbourDy = CVector<float>(1);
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
}

TEST(PairCacheTest, NearestNeighborsEqualThePairByPairLoop) {
  std::vector<CTrack> tracks = randomTracks(5, 300);
  // Lists as a track cache might leave them: some filled already, one of
  // length 0, one shortened to three slots.
  for (int i = 0; i < 40; i++) computeNearestNeighbors(tracks[i], tracks[i + 40], i, i + 40);
  tracks[7].mNeighbour = CVector<int>(0);
  tracks[7].mNeighbourDx = CVector<float>(0);
  tracks[7].mNeighbourDy = CVector<float>(0);
  for (CVector<float>* v : {&tracks[8].mNeighbourDx, &tracks[8].mNeighbourDy}) {
    *v = CVector<float>(3);
    v->fill(1e9f);
  }
  tracks[8].mNeighbour = CVector<int>(3);
  tracks[8].mNeighbour.fill(-1);
  CVector<char> admitted(static_cast<int>(tracks.size()));
  for (int i = 0; i < admitted.size(); i++) admitted(i) = i % 11 != 3;

  std::vector<CTrack> expected = tracks;
  for (int i = 0; i < static_cast<int>(expected.size()); i++) {
    if (!admitted(i)) continue;
    for (int j = i + 1; j < static_cast<int>(expected.size()); j++)
      if (admitted(j)) computeNearestNeighbors(expected[i], expected[j], i, j);
  }
  CPairCache cache(tracks, 0.5f);
  cache.nearestNeighbors(tracks, admitted);
  for (size_t i = 0; i < tracks.size(); i++) {
    ASSERT_EQ(tracks[i].mNeighbour.size(), expected[i].mNeighbour.size());
    for (int j = 0; j < tracks[i].mNeighbour.size(); j++) {
      EXPECT_EQ(tracks[i].mNeighbour(j), expected[i].mNeighbour(j)) << "track " << i << " slot " << j;
      EXPECT_TRUE(sameBits(tracks[i].mNeighbourDx(j), expected[i].mNeighbourDx(j))) << "track " << i << " slot " << j;
      EXPECT_TRUE(sameBits(tracks[i].mNeighbourDy(j), expected[i].mNeighbourDy(j))) << "track " << i << " slot " << j;
    }
  }
}

}  // namespace
