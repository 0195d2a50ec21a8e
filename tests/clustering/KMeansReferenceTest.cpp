// The k-means family against its plain restatement, bit for bit, with
// rand() seeded alike for both: the passes (points beyond every mean
// included), the random starts, the hierarchical bisection with a queue that
// fills past its 40 states, and the driver.
#include "clustering/CKMeans.h"
// For the (unused) trajectory argument only.
#include "segmentation/CTrack.h"
#include "tests/HashNoise.h"
#include "tests/SameBits.h"
#include "tests/clustering/KMeansReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace k_means_reference_test {

using KMeansReference::Points;

// Values in [0, 1) from hash noise keyed by point, element and salt.
float unit(int i, int e, unsigned salt) {
  return static_cast<float>(hashNoise(i, e, 0, salt) * 256 + hashNoise(i, e, 1, salt)) / 65536.0f;
}

// n points of dimension d around `blobs` centres 40 apart (spread 6), with
// weights 1 .. 4.
struct Data {
  Points points;
  std::vector<int> weight;
  CVector<int> weightVector;
};

Data blobs(int n, int d, int blobs, unsigned salt) {
  Data data;
  for (int i = 0; i < n; i++) {
    CVector<float> x(d);
    const int blob = hashNoise(i, 7, 2, salt) % blobs;
    for (int e = 0; e < d; e++) x(e) = 40.0f * unit(blob, e, salt + 1) * blobs + 6.0f * unit(i, e, salt);
    data.points.push_back(x);
    data.weight.push_back(1 + hashNoise(i, 9, 3, salt) % 4);
  }
  data.weightVector.setSize(n);
  for (int i = 0; i < n; i++) data.weightVector(i) = data.weight[i];
  return data;
}

std::vector<int> toStd(const CVector<int>& v) { return std::vector<int>(v.data(), v.data() + v.size()); }

CVector<int> toVector(const std::vector<int>& v) {
  CVector<int> result(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); i++) result(static_cast<int>(i)) = v[i];
  return result;
}

void expectSameVectors(const CVector<float>* actual, const std::vector<KMeansReference::Vector>& expected,
                       const char* what) {
  for (std::size_t c = 0; c < expected.size(); c++) {
    ASSERT_EQ(actual[c].size(), static_cast<int>(expected[c].size())) << what << " " << c;
    for (std::size_t e = 0; e < expected[c].size(); e++)
      EXPECT_TRUE(sameBits(actual[c](static_cast<int>(e)), expected[c][e]))
          << what << " " << c << "(" << e << "): " << actual[c](static_cast<int>(e)) << " instead of "
          << expected[c][e];
  }
}

void expectSameWeights(const float* actual, const std::vector<float>& expected) {
  for (std::size_t c = 0; c < expected.size(); c++) EXPECT_TRUE(sameBits(actual[c], expected[c])) << "weight " << c;
}

TEST(KMeansReference, PassesWithImmediateMeanUpdates) {
  // Five clusters in three dimensions from a scattered start; two points lie
  // so far out (3e10) that every squared distance is 1e20 or more, so they
  // go wherever the point before them went.
  const int k = 5;
  Data data = blobs(70, 3, 5, 0x4b1du);
  data.points[20](0) = 3e10f;
  data.points[45](1) = -3e10f;
  std::vector<int> start;
  for (int i = 0; i < 70; i++) start.push_back(hashNoise(i, 3, 4, 0x77u) % k);

  KMeansReference::PassRecord record;
  for (int maxIter : {0, 1, 2, 10}) {
    SCOPED_TRACE(maxIter);
    CVector<int> assignment = toVector(start);
    std::vector<CVector<float>> sums(k), means(k);
    float weightSum[k];
    kmeansRecomputeStatistics(data.points.data(), sums.data(), weightSum, assignment, data.weightVector, k);
    kmeansOptimize(data.points.data(), means.data(), sums.data(), weightSum, assignment, data.weightVector, k,
                   maxIter);

    std::vector<int> expected = start;
    KMeansReference::Statistics s = KMeansReference::statistics(data.points, expected, data.weight, k);
    std::vector<KMeansReference::Vector> expectedMeans;
    KMeansReference::optimise(data.points, expectedMeans, s, expected, data.weight, k, maxIter, &record);
    EXPECT_EQ(toStd(assignment), expected);
    expectSameVectors(means.data(), expectedMeans, "mean");
    expectSameVectors(sums.data(), s.sums, "sum");
    expectSameWeights(weightSum, s.weightSum);
  }
  EXPECT_GT(record.inheritedFromEarlier, 0);
  EXPECT_GT(record.passes, 4 + 4);  // the limit of 11 passes is reached or nearly so
}

TEST(KMeansReference, RandomStarts) {
  Data data = blobs(40, 2, 3, 0x2718u);
  struct Case {
    unsigned seed;
    int k;
    int firstDraw;  // the platform's first rand() after srand(seed); 0: any
  };
  // With the last two seeds the first draw lies so close to a multiple of
  // 2^31 / k that single precision truncates it to another cluster than
  // double precision does (2 instead of 3 of 7, 5 instead of 4 of 6).
  const Case cases[] = {{1001, 1, 0}, {1002, 2, 0}, {1003, 3, 0}, {1007, 7, 0}, {2057654, 7, 920350110},
                        {9779126, 6, 1789569672}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::srand(c.seed);
    if (c.firstDraw != 0 && std::rand() != c.firstDraw) continue;  // another platform's rand()
    std::srand(c.seed);
    CVector<int> assignment;
    std::vector<CVector<float>> sums(c.k);
    std::vector<float> weightSum(c.k);
    kmeansRandomInit(data.points.data(), sums.data(), weightSum.data(), assignment, data.weightVector, c.k);
    const int next = std::rand();

    std::srand(c.seed);
    std::vector<int> expected;
    const KMeansReference::Statistics s = KMeansReference::randomStart(data.points, expected, data.weight, c.k);
    EXPECT_EQ(toStd(assignment), expected);
    expectSameVectors(sums.data(), s.sums, "sum");
    expectSameWeights(weightSum.data(), s.weightSum);
    EXPECT_EQ(next, std::rand()) << "as many draws";
  }
}

// 120 points at log(1 + i): splits of them settle only after eight passes or
// more, close to the limit of eleven.
Data slowlySettling() {
  Data data;
  for (int i = 0; i < 120; i++) {
    CVector<float> x(1);
    x(0) = std::log(1.0f + static_cast<float>(i));
    data.points.push_back(x);
    data.weight.push_back(1);
  }
  data.weightVector.setSize(120);
  data.weightVector.fill(1);
  return data;
}

TEST(KMeansReference, TwoMeans) {
  Data slow = slowlySettling();
  Data blobData = blobs(40, 2, 3, 0x2718u);
  for (Data* data : {&blobData, &slow})
    for (unsigned seed : {5u, 6u, 7u}) {
      SCOPED_TRACE(seed);
      std::srand(seed);
      CVector<int> assignment;
      std::vector<CVector<float>> means(2);
      float weightSum[2];
      twoMeans(data->points.data(), means.data(), weightSum, assignment, data->weightVector);

      std::srand(seed);
      std::vector<int> expected;
      std::vector<KMeansReference::Vector> expectedMeans;
      KMeansReference::PassRecord record;
      const KMeansReference::Statistics s =
          KMeansReference::twoMeans(data->points, expectedMeans, expected, data->weight, &record);
      EXPECT_EQ(toStd(assignment), expected);
      expectSameVectors(means.data(), expectedMeans, "mean");
      expectSameWeights(weightSum, s.weightSum);
      if (data == &slow) {
        EXPECT_GE(record.passes, 8);
      }
    }
}

TEST(KMeansReference, HierarchicalProposalsWithAFullQueue) {
  // Twelve clusters of 90 points: the queue grows past 40 states, where only
  // states above its top still enter. With 1000 proposals allowed the search
  // runs until the queue is empty.
  Data data = blobs(90, 2, 14, 0x9e37u);
  CVector<int> labels;
  std::vector<CTrack> tracks;
  for (unsigned maxStates : {20u, 1000u}) {
    SCOPED_TRACE(maxStates);
    std::srand(31);
    std::vector<CState> states;
    kmeansHierarchicalInit(data.points.data(), data.weightVector, states, 12, maxStates, labels, tracks, 0, 0, 0);

    std::srand(31);
    KMeansReference::QueueRecord record;
    const std::vector<std::vector<int>> expected =
        KMeansReference::hierarchical(data.points, data.weight, 12, maxStates, &record);
    ASSERT_EQ(states.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) EXPECT_EQ(toStd(states[i].assignment), expected[i]) << i;
    EXPECT_GT(record.largest, 40u);
    EXPECT_GT(record.refused, 0);
    EXPECT_GT(record.pushedWhenFull, 0);
  }
}

TEST(KMeansReference, BestOfAllStarts) {
  // Whole-numbered points spread evenly over a square: the starts settle on
  // different optima, for some k the best is one of the last ten
  // hierarchical proposals, and equal partitions under other labels have
  // equal energies to the bit. Two clusters of the slowly settling points
  // need every pass the random starts are allowed.
  Data even;
  for (int i = 0; i < 60; i++) {
    CVector<float> x(2);
    x(0) = static_cast<float>(hashNoise(i, 0, 0, 3) % 100);
    x(1) = static_cast<float>(hashNoise(i, 1, 0, 3) % 100);
    even.points.push_back(x);
    even.weight.push_back(1 + hashNoise(i, 2, 0, 3) % 3);
  }
  even.weightVector.setSize(60);
  for (int i = 0; i < 60; i++) even.weightVector(i) = even.weight[i];
  Data slow = slowlySettling();
  struct Case {
    Data* data;
    int k;
  };
  const Case cases[] = {{&even, 2}, {&even, 5}, {&even, 6}, {&even, 9}, {&slow, 2}};
  bool lateProposalWon = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const int n = c.data->weightVector.size();
    CVector<std::vector<float>> nbWeights(n);
    CVector<std::vector<int>> nbIndices(n);
    CVector<int> labels;
    std::vector<CTrack> tracks;
    std::srand(77 + c.k);
    CVector<int> assignment;
    std::vector<CVector<float>> means(c.k);
    std::vector<float> weightSum(c.k);
    kmeans(c.data->points.data(), means.data(), weightSum.data(), assignment, c.data->weightVector, nbWeights,
           nbIndices, c.k, 0.0f, labels, tracks, 0, 0, 0);

    std::srand(77 + c.k);
    int winner = -1;
    const KMeansReference::Clustering expected = KMeansReference::kmeans(c.data->points, c.data->weight, c.k, &winner);
    EXPECT_EQ(toStd(assignment), expected.assignment);
    expectSameVectors(means.data(), expected.means, "mean");
    expectSameWeights(weightSum.data(), expected.weightSum);
    lateProposalWon = lateProposalWon || winner >= 20;
  }
  EXPECT_TRUE(lateProposalWon);
}

}  // namespace k_means_reference_test
