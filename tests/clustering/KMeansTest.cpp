/*
 * Tests the k-means routines from CKMeans.h: energies, statistics, tie-breaking, pass counts,
 * refusals by the random initialisations, and recovery of well-separated blobs. Small helpers
 * build CVectors from brace lists and convert labels to std::vector for comparison. A private
 * generator makes reproducible blob data without touching rand(). samePartition compares
 * labellings up to a renaming of clusters. Tests reseed std::srand right before each routine that
 * draws random numbers, and one test infers from the next rand() value how many draws kmeans
 * consumed.
 */
#include "clustering/CKMeans.h"
// For the (unused) trajectory argument only: an empty vector needs no code
// of the segmentation library.
#include "segmentation/CTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <queue>
#include <set>
#include <stdexcept>
#include <vector>

namespace k_means_test {

using Points = std::vector<CVector<float>>;

// Sizes the vector to the list and fills it in order, so point({1, 2}) is the 2-vector (1, 2).
CVector<float> point(std::initializer_list<float> values) {
  CVector<float> v(static_cast<int>(values.size()));
  int i = 0;
  for (float x : values) v(i++) = x;
  return v;
}

CVector<int> ints(std::initializer_list<int> values) {
  CVector<int> v(static_cast<int>(values.size()));
  int i = 0;
  for (int x : values) v(i++) = x;
  return v;
}

// Copies through the data() range so that assignments can be compared with std::vector equality
// and printed by gtest on failure.
std::vector<int> toStd(const CVector<int>& v) { return std::vector<int>(v.data(), v.data() + v.size()); }

// A fixed pseudo-random sequence of its own, so that the data does not
// depend on (or disturb) rand().
struct Lcg {
  // Advanced by a multiply-add that wraps modulo 2^32 as unsigned arithmetic does; the aggregate
  // initialiser gives the seed.
  unsigned state;
  unsigned next() {
    state = state * 1103515245u + 12345u;
    // Drops the low 8 bits and keeps the next 16, so each result lies in 0..65535.
    return (state >> 8) & 0xffff;
  }
};

// Points in well-separated blobs (centres 100 apart, spread below 2), with
// weights 1..3; truth holds each point's blob.
struct Blobs {
  Points data;
  CVector<int> weight;
  std::vector<int> truth;
};

// Uses three draws per point from a fixed seed of 17, so the same centres and count always give
// the same data. Each offset is (draw % 400) / 100 - 2, a value in [-2, 1.99] in steps of 0.01.
Blobs makeBlobs(const std::vector<std::pair<float, float>>& centres, int perBlob) {
  Blobs b;
  Lcg lcg{17};
  int n = static_cast<int>(centres.size()) * perBlob;
  // The weight vector is sized up front because it is written by index, while data and truth grow
  // by push_back.
  b.weight.setSize(n);
  for (int c = 0; c < static_cast<int>(centres.size()); c++)
    for (int j = 0; j < perBlob; j++) {
      float dx = static_cast<float>(lcg.next() % 400) / 100.0f - 2.0f;
      float dy = static_cast<float>(lcg.next() % 400) / 100.0f - 2.0f;
      b.data.push_back(point({centres[c].first + dx, centres[c].second + dy}));
      // truth.size() before the push is the running index c * perBlob + j, so weight and truth
      // stay aligned with data.
      b.weight(static_cast<int>(b.truth.size())) = 1 + static_cast<int>(lcg.next() % 3);
      b.truth.push_back(c);
    }
  return b;
}

// True when the labels are the truth up to a renaming of the clusters.
bool samePartition(const CVector<int>& labels, const std::vector<int>& truth) {
  // Checks every ordered pair: two points share a label exactly when they share a truth blob. For
  // example, labels {1, 1, 0} match truth {0, 0, 1}. A length mismatch fails at once.
  if (labels.size() != static_cast<int>(truth.size())) return false;
  for (std::size_t i = 0; i < truth.size(); i++)
    for (std::size_t j = 0; j < truth.size(); j++)
      if ((truth[i] == truth[j]) != (labels(static_cast<int>(i)) == labels(static_cast<int>(j)))) return false;
  return true;
}

// Calls kmeans with one empty neighbour list per point and a neighbour factor of 0, and with empty
// labels and tracks. Means start empty and weightSum is filled with -1, so a test can see what
// kmeans writes.
void runKmeans(Blobs& b, int k, CVector<int>& assignment, std::vector<CVector<float>>& means,
               std::vector<float>& weightSum) {
  CVector<std::vector<float>> nbWeights(b.weight.size());
  CVector<std::vector<int>> nbIndices(b.weight.size());
  CVector<int> labels;
  std::vector<CTrack> noTracks;
  means.assign(k, CVector<float>());
  weightSum.assign(k, -1.0f);
  kmeans(b.data.data(), means.data(), weightSum.data(), assignment, b.weight, nbWeights, nbIndices, k, 0.0f, labels,
         noTracks, 0, 0, 0);
}

TEST(KMeans, ComputeEnergyByHand) {
  // Energy is the weighted squared distance to the assigned mean. Point (1, 2) against mean (0, 1)
  // gives 1 + 1 = 2, times its weight 1.
  Points data = {point({0, 0}), point({1, 2}), point({4, 0})};
  Points means = {point({0, 1}), point({3, 0})};
  CVector<int> assignment = ints({0, 0, 1});
  CVector<int> weight = ints({2, 1, 3});
  // 2*1 + 1*2 + 3*1
  EXPECT_EQ(computeEnergy(data.data(), means.data(), assignment, weight), 7.0f);

  // The neighbour lists are read per point and need not be symmetric. Point 0 lists point 1 but
  // point 1 does not list point 0. The 0-1 pair is in one cluster anyway, so the neighbour part
  // adds 2 + 0.5 + 4.5 = 7 to the data part of 7.
  CVector<std::vector<float>> nbWeights(3);
  CVector<std::vector<int>> nbIndices(3);
  nbIndices(0) = {1, 2};
  nbWeights(0) = {0.5f, 2.0f};
  nbIndices(1) = {2};
  nbWeights(1) = {1.0f};
  nbIndices(2) = {0, 1};
  nbWeights(2) = {2.0f, 1.0f};
  // Only neighbours in another cluster count: 2*0.5*2 + 1*0.5*1 + 3*0.5*(2+1).
  EXPECT_EQ(computeEnergy(data.data(), means.data(), assignment, weight, nbWeights, nbIndices, 0.5f), 14.0f);
}

TEST(KMeans, StateOrdering) {
  const float nan = std::nanf("");
  struct Case {
    float energyA;
    int countA;
    float energyB;
    int countB;
    bool aLess;
    bool bLess;
  };
  // The NaN rows require both comparisons to be false, so a NaN state is neither less nor greater
  // than the other state.
  const Case cases[] = {
      {1.0f, 5, 2.0f, 2, true, false},   // energy decides over the count
      {3.0f, 2, 3.0f, 4, true, false},   // equal energies: fewer clusters is less
      {3.0f, 4, 3.0f, 4, false, false},  // equal in both
      {nan, 2, 1.0f, 3, false, false},   // NaN compares as neither
      {1.0f, 2, nan, 3, false, false},
  };
  for (const Case& c : cases) {
    // Fields are given by position. The test reads the first as the cluster count, the second as
    // splitCluster, and the last as the energy.
    CState a{c.countA, 0, CVector<int>(), {}, c.energyA};
    CState b{c.countB, 0, CVector<int>(), {}, c.energyB};
    EXPECT_EQ(a < b, c.aLess) << c.energyA << "/" << c.countA << " vs " << c.energyB << "/" << c.countB;
    EXPECT_EQ(b < a, c.bLess) << c.energyA << "/" << c.countA << " vs " << c.energyB << "/" << c.countB;
  }

  // std::priority_queue puts the greatest state on top. The pops therefore go from highest energy
  // down, and equal energies (both 5) pop the larger count first: 4 before 3.
  std::priority_queue<CState> queue;
  queue.push(CState{2, 0, CVector<int>(), {}, 1.0f});
  queue.push(CState{3, 1, CVector<int>(), {}, 5.0f});
  queue.push(CState{4, 2, CVector<int>(), {}, 5.0f});
  queue.push(CState{2, 3, CVector<int>(), {}, 4.0f});
  std::vector<int> order;
  while (!queue.empty()) {
    order.push_back(queue.top().splitCluster);
    queue.pop();
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 0}));
}

// The sums are weighted sums, not means. Cluster 1 gets 2*(1, 2) + 3*(5, 6) = (17, 22) with weight
// 5. The -1 start values show that weightSum is overwritten.
TEST(KMeans, RecomputeStatistics) {
  Points data = {point({1, 2}), point({3, 4}), point({5, 6})};
  CVector<int> assignment = ints({1, 0, 1});
  CVector<int> weight = ints({2, 1, 3});
  Points sums(2);  // sized by the routine
  float weightSum[2] = {-1, -1};
  kmeansRecomputeStatistics(data.data(), sums.data(), weightSum, assignment, weight, 2);
  ASSERT_EQ(sums[0].size(), 2);
  ASSERT_EQ(sums[1].size(), 2);
  EXPECT_EQ(sums[0](0), 3.0f);
  EXPECT_EQ(sums[0](1), 4.0f);
  EXPECT_EQ(sums[1](0), 2.0f + 15.0f);
  EXPECT_EQ(sums[1](1), 4.0f + 18.0f);
  EXPECT_EQ(weightSum[0], 1.0f);
  EXPECT_EQ(weightSum[1], 5.0f);
}

// After point 2 moves to cluster 0, the means become 0.5 and 3. Point 2 is then nearer 0.5, so
// nothing moves again within the 10 iterations allowed.
TEST(KMeans, OptimizeTiesGoToTheLowerIndex) {
  // Point 2 at 1 is at distance 1 from both means (0 and (3+1)/2 = 2).
  Points data = {point({0}), point({3}), point({1})};
  CVector<int> weight = ints({1, 1, 1});
  CVector<int> assignment = ints({0, 1, 1});
  Points sums(2), means(2);
  float weightSum[2];
  // Every test prepares sums and weightSum with kmeansRecomputeStatistics before calling
  // kmeansOptimize.
  kmeansRecomputeStatistics(data.data(), sums.data(), weightSum, assignment, weight, 2);
  kmeansOptimize(data.data(), means.data(), sums.data(), weightSum, assignment, weight, 2, 10);
  EXPECT_EQ(toStd(assignment), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(means[0](0), 0.5f);
  EXPECT_EQ(means[1](0), 3.0f);
  EXPECT_EQ(weightSum[0], 2.0f);
  EXPECT_EQ(weightSum[1], 1.0f);
}

// The emptied cluster's mean is required to equal its sum and stay finite, so weight 0 leads to no
// division. Cluster 0's mean is 5*(5, -2)/5.
TEST(KMeans, OptimizeEmptiedClusterKeepsItsSumAsMean) {
  // Two equal points in different clusters: the second ties and moves to
  // cluster 0, leaving cluster 1 with weight 0.
  Points data = {point({5, -2}), point({5, -2})};
  CVector<int> weight = ints({2, 3});
  CVector<int> assignment = ints({0, 1});
  Points sums(2), means(2);
  float weightSum[2];
  kmeansRecomputeStatistics(data.data(), sums.data(), weightSum, assignment, weight, 2);
  kmeansOptimize(data.data(), means.data(), sums.data(), weightSum, assignment, weight, 2, 10);
  EXPECT_EQ(toStd(assignment), (std::vector<int>{0, 0}));
  EXPECT_EQ(weightSum[1], 0.0f);
  for (int e = 0; e < 2; e++) {
    EXPECT_TRUE(std::isfinite(means[1](e)));
    EXPECT_EQ(means[1](e), sums[1](e));
  }
  EXPECT_EQ(means[0](0), 5.0f);
  EXPECT_EQ(means[0](1), -2.0f);
}

TEST(KMeans, OptimizeMakesAtMostMaxIterPlusOnePasses) {
  // 60 random points in the plane, four clusters from a random assignment:
  // this start needs several passes to settle.
  const int n = 60, k = 4;
  // The seed below is an arbitrary value; the check on changingPasses guards that it produces a
  // start that needs several passes.
  Points data(n, CVector<float>(2));
  Lcg lcg{205u * 7919u + 1u};
  for (int i = 0; i < n; i++) {
    data[i](0) = static_cast<float>(lcg.next() % 100);
    data[i](1) = static_cast<float>(lcg.next() % 100);
  }
  CVector<int> weight(n);
  for (int i = 0; i < n; i++) weight(i) = 1 + static_cast<int>(lcg.next() % 3);
  CVector<int> start(n);
  for (int i = 0; i < n; i++) start(i) = static_cast<int>(lcg.next() % k);

  // Reference: one pass per call (maxIter 0), repeated until nothing moves.
  std::vector<std::vector<int>> afterPasses;
  {
    CVector<int> a = start;
    Points sums(k), means(k);
    float weightSum[k];
    kmeansRecomputeStatistics(data.data(), sums.data(), weightSum, a, weight, k);
    afterPasses.push_back(toStd(a));
    for (int pass = 0; pass < 30; pass++) {
      kmeansOptimize(data.data(), means.data(), sums.data(), weightSum, a, weight, k, 0);
      if (toStd(a) == afterPasses.back()) break;
      afterPasses.push_back(toStd(a));
    }
  }
  // Number of passes that changed something.
  int changingPasses = static_cast<int>(afterPasses.size()) - 1;
  ASSERT_GE(changingPasses, 5) << "the fixture must need several passes";

  for (int maxIter = 0; maxIter <= changingPasses; maxIter++) {
    CVector<int> a = start;
    Points sums(k), means(k);
    float weightSum[k];
    kmeansRecomputeStatistics(data.data(), sums.data(), weightSum, a, weight, k);
    kmeansOptimize(data.data(), means.data(), sums.data(), weightSum, a, weight, k, maxIter);
    // maxIter allows maxIter + 1 passes, capped once the assignment settles. With 6 changing
    // passes, maxIter 2 must match afterPasses[3], and maxIter 9 must match afterPasses[6].
    int passes = std::min(maxIter + 1, changingPasses);
    EXPECT_EQ(toStd(a), afterPasses[passes]) << "maxIter " << maxIter;
    // Means and statistics stay consistent with the assignment.
    Points freshSums(k);
    float freshWeight[k];
    kmeansRecomputeStatistics(data.data(), freshSums.data(), freshWeight, a, weight, k);
    for (int c = 0; c < k; c++) {
      // Weights are compared exactly because they are sums of small integers, which float holds
      // exactly. The coordinate sums are only compared within 1e-3.
      EXPECT_EQ(weightSum[c], freshWeight[c]);
      for (int e = 0; e < 2; e++) {
        EXPECT_NEAR(sums[c](e), freshSums[c](e), 1e-3);
        // Each mean must be its weighted sum times the reciprocal of its weight, equal to float
        // precision.
        EXPECT_FLOAT_EQ(means[c](e), sums[c](e) * (1.0f / weightSum[c]));
      }
    }
  }
}

// Five points have positive weight and two have weight 0, for 4 clusters. Each cluster must still
// receive positive weight, with statistics matching a fresh recomputation.
TEST(KMeans, RandomInitFillsEveryCluster) {
  Points data;
  for (int i = 0; i < 7; i++) data.push_back(point({static_cast<float>(i), 1.0f}));
  CVector<int> weight = ints({1, 0, 2, 1, 0, 3, 1});
  CVector<int> assignment;  // resized by the routine
  Points sums(4);
  float weightSum[4];
  std::srand(3);
  kmeansRandomInit(data.data(), sums.data(), weightSum, assignment, weight, 4);
  ASSERT_EQ(assignment.size(), 7);
  Points fresh(4);
  float freshWeight[4];
  kmeansRecomputeStatistics(data.data(), fresh.data(), freshWeight, assignment, weight, 4);
  for (int c = 0; c < 4; c++) {
    EXPECT_GT(weightSum[c], 0.0f) << "cluster " << c;
    EXPECT_EQ(weightSum[c], freshWeight[c]);
    EXPECT_EQ(sums[c](0), fresh[c](0));
  }
}

// Each case asks for a split that no assignment could give: at least k points of positive weight
// are needed, and no weight may be negative.
TEST(KMeans, RandomInitsRefuseWhatCanNeverSucceed) {
  Points data = {point({0}), point({1}), point({2})};
  Points sums(3), means(2);
  float weightSum[3];
  CVector<int> assignment;
  struct Case {
    const char* what;
    std::vector<int> weights;
    int k;
  };
  const Case cases[] = {
      {"k of 0", {1, 1, 1}, 0},
      {"negative weight", {1, -1, 1}, 2},
      {"two points of positive weight for three clusters", {1, 0, 1}, 3},
      {"more clusters than points", {1, 1, 1}, 4},
  };
  for (const Case& c : cases) {
    CVector<int> weight(3);
    for (int i = 0; i < 3; i++) weight(i) = c.weights[i];
    // The buffers have at least one element so data() is usable even when k is 0.
    std::vector<CVector<float>> manySums(std::max(c.k, 1));
    std::vector<float> manyWeights(std::max(c.k, 1));
    EXPECT_THROW(kmeansRandomInit(data.data(), manySums.data(), manyWeights.data(), assignment, weight, c.k),
                 std::invalid_argument)
        << c.what;
  }
  // twoMeans refuses a single point of positive weight and any negative weight.
  CVector<int> onePositive = ints({0, 4, 0});
  EXPECT_THROW(twoMeans(data.data(), means.data(), weightSum, assignment, onePositive), std::invalid_argument);
  CVector<int> negative = ints({1, 1, -2});
  EXPECT_THROW(twoMeans(data.data(), means.data(), weightSum, assignment, negative), std::invalid_argument);
}

TEST(KMeans, DrawThatRoundsToKIsClampedToTheLastCluster) {
  // With this seed the platform's first rand() is within 64 of 2^31 (so its
  // float times 2^-31 is exactly 1) and the second is below 2^30.
  const unsigned seed = 22100322u;
  std::srand(seed);
  int first = std::rand();
  int second = std::rand();
  // Skips instead of failing when another C library's rand() does not produce the two draws the
  // expectations rely on.
  if (first < 2147483584 || second >= (1 << 30)) GTEST_SKIP() << "the platform's rand() has another sequence";

  Points data = {point({0, 0}), point({10, 10})};
  CVector<int> weight = ints({1, 1});
  {
    Points sums(2);
    float weightSum[2];
    CVector<int> assignment;
    // Reseeded so the routine sees exactly the two draws checked above.
    std::srand(seed);
    kmeansRandomInit(data.data(), sums.data(), weightSum, assignment, weight, 2);
    // Point 0 lands in cluster 1, the last cluster, rather than an index of 2.
    EXPECT_EQ(toStd(assignment), (std::vector<int>{1, 0}));
    EXPECT_EQ(weightSum[0], 1.0f);
    EXPECT_EQ(weightSum[1], 1.0f);
  }
  {
    Points means(2);
    float weightSum[2];
    CVector<int> assignment;
    std::srand(seed);
    twoMeans(data.data(), means.data(), weightSum, assignment, weight);
    EXPECT_EQ(toStd(assignment), (std::vector<int>{1, 0}));
    // twoMeans gives the same assignment, and each mean is its cluster's single point.
    EXPECT_EQ(means[1](0), 0.0f);
    EXPECT_EQ(means[0](0), 10.0f);
  }
}

TEST(KMeans, TwoMeansSplitsTwoBlobs) {
  // Two blobs of 8 points each, 100 by 50 apart.
  Blobs b = makeBlobs({{0, 0}, {100, 50}}, 8);
  Points means(2);
  float weightSum[2];
  CVector<int> assignment;
  std::srand(11);
  twoMeans(b.data.data(), means.data(), weightSum, assignment, b.weight);
  EXPECT_TRUE(samePartition(assignment, b.truth));
}

// Blobs are far apart and tight, so any correct clustering equals the truth up to renaming. The
// means are then checked against weighted averages computed in double.
TEST(KMeans, RecoversWellSeparatedClusters) {
  struct Case {
    std::vector<std::pair<float, float>> centres;
    unsigned seed;
  };
  const Case cases[] = {
      {{{0, 0}, {100, 0}}, 1},
      {{{0, 0}, {100, 0}, {0, 100}}, 2},
      {{{0, 0}, {100, 0}, {0, 100}, {100, 100}, {200, 50}}, 3},
  };
  for (const Case& c : cases) {
    int k = static_cast<int>(c.centres.size());
    SCOPED_TRACE(k);
    Blobs b = makeBlobs(c.centres, 10);
    CVector<int> assignment;
    std::vector<CVector<float>> means;
    std::vector<float> weightSum;
    std::srand(c.seed);
    runKmeans(b, k, assignment, means, weightSum);
    ASSERT_TRUE(samePartition(assignment, b.truth));
    for (int cluster = 0; cluster < k; cluster++) {
      double total = 0, x = 0, y = 0;
      for (int i = 0; i < b.weight.size(); i++)
        if (assignment(i) == cluster) {
          total += b.weight(i);
          x += b.weight(i) * b.data[i](0);
          y += b.weight(i) * b.data[i](1);
        }
      // Compared exactly because the integer weight totals are exact in float.
      EXPECT_EQ(weightSum[cluster], static_cast<float>(total));
      EXPECT_NEAR(means[cluster](0), x / total, 1e-3);
      EXPECT_NEAR(means[cluster](1), y / total, 1e-3);
    }
  }
}

TEST(KMeans, TwoClustersUseOnlyTheRandomStarts) {
  // The hierarchical proposals draw random numbers of their own, so the
  // draws left in rand()'s sequence show whether they were made.
  Blobs b = makeBlobs({{0, 0}, {100, 0}, {0, 100}}, 6);
  // Consumes the draws of ten kmeansRandomInit calls from the same seed and returns the next
  // rand() value. The test expects kmeans at k = 2 to leave rand() at the same point.
  auto nextDrawAfterRandomStarts = [&b](int k) {
    Points sums(k), means(k);
    std::vector<float> weightSum(k);
    CVector<int> assignment;
    for (int start = 0; start < 10; start++)
      kmeansRandomInit(b.data.data(), sums.data(), weightSum.data(), assignment, b.weight, k);
    return std::rand();
  };
  for (int k : {2, 3}) {
    std::srand(7);
    int expected = nextDrawAfterRandomStarts(k);
    std::srand(7);
    CVector<int> assignment;
    std::vector<CVector<float>> means;
    std::vector<float> weightSum;
    runKmeans(b, k, assignment, means, weightSum);
    int actual = std::rand();
    if (k == 2)
      EXPECT_EQ(actual, expected);
    else
      EXPECT_NE(actual, expected) << "k = 3 must also run the hierarchical proposals";
  }
}

// Each proposal must use all four labels, and at least one must match the blobs. maxStates 1
// checks the cap at its smallest.
TEST(KMeans, HierarchicalInitProposesCompleteAssignments) {
  Blobs b = makeBlobs({{0, 0}, {100, 0}, {0, 100}, {100, 100}}, 6);
  CVector<int> labels;
  std::vector<CTrack> tracks;
  for (unsigned maxStates : {1u, 20u}) {
    SCOPED_TRACE(maxStates);
    std::vector<CState> states;
    std::srand(5);
    kmeansHierarchicalInit(b.data.data(), b.weight, states, 4, maxStates, labels, tracks, 0, 0, 0);
    ASSERT_GE(states.size(), 1u);
    EXPECT_LE(states.size(), maxStates);
    bool found = false;
    for (const CState& s : states) {
      std::vector<int> a = toStd(s.assignment);
      EXPECT_EQ(std::set<int>(a.begin(), a.end()), (std::set<int>{0, 1, 2, 3}));
      found = found || samePartition(s.assignment, b.truth);
    }
    EXPECT_TRUE(found) << "no proposal separates the four blobs";
  }

  std::vector<CState> states;
  // Two clusters produce no hierarchical proposals at all.
  kmeansHierarchicalInit(b.data.data(), b.weight, states, 2, 20, labels, tracks, 0, 0, 0);
  EXPECT_TRUE(states.empty());
}

TEST(KMeans, HierarchicalInitDropsClustersThatCannotBeSplit) {
  // Blob A is one point of weight 1 with two zero-weight companions: it
  // cannot be split into two halves of positive weight and must be dropped
  // (not drawn for ever); blob B splits into the third cluster.
  Points data = {point({0, 0}),  point({0, 0.1f}), point({0.1f, 0}), point({50, 0}),
                 point({50, 1}), point({51, 0}),   point({51, 1})};
  // Blob A has total weight 1 from a single point.
  CVector<int> weight = ints({1, 0, 0, 1, 1, 1, 1});
  CVector<int> labels;
  std::vector<CTrack> tracks;
  std::vector<CState> states;
  std::srand(9);
  kmeansHierarchicalInit(data.data(), weight, states, 3, 20, labels, tracks, 0, 0, 0);
  // A single state is expected: points 0-2 keep one label, and blob B's four points take the two
  // others.
  ASSERT_EQ(states.size(), 1u);
  std::vector<int> a = toStd(states[0].assignment);
  EXPECT_EQ(a[0], a[1]);
  EXPECT_EQ(a[0], a[2]);
  EXPECT_NE(a[3], a[0]);
  EXPECT_EQ(std::set<int>(a.begin() + 3, a.end()).size(), 2u);
}

}  // namespace k_means_test
