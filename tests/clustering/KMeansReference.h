// Plain restatements of the k-means family, written from their definitions:
// the passes with immediate mean updates, the random draws from rand() in
// the same order, the best-first hierarchical bisection with its bounded
// queue, and the driver. Single precision throughout, sums in point order.
// Nothing here calls the library; a test seeds rand() alike for both.
#ifndef TESTS_CLUSTERING_KMEANSREFERENCE_H
#define TESTS_CLUSTERING_KMEANSREFERENCE_H

#include "numeric/CVector.h"

#include <cstddef>
#include <algorithm>
#include <cstdlib>
#include <queue>
#include <vector>

namespace KMeansReference {

typedef std::vector<float> Vector;
typedef std::vector<CVector<float>> Points;

inline float squaredDistance(const CVector<float>& x, const Vector& mean) {
  float d = 0.0f;
  for (int e = 0; e < x.size(); e++) d += (x(e) - mean[e]) * (x(e) - mean[e]);
  return d;
}

// Weighted sums and total weights of the k clusters.
struct Statistics {
  std::vector<Vector> sums;
  std::vector<float> weightSum;
};

inline Statistics statistics(const Points& data, const std::vector<int>& assignment, const std::vector<int>& weight,
                             int k) {
  const std::size_t dimension = data.empty() ? 0 : static_cast<std::size_t>(data[0].size());
  Statistics s{std::vector<Vector>(k, Vector(dimension, 0.0f)), std::vector<float>(k, 0.0f)};
  for (std::size_t i = 0; i < data.size(); i++) {
    const float w = static_cast<float>(weight[i]);
    for (std::size_t e = 0; e < dimension; e++) s.sums[assignment[i]][e] += data[i](static_cast<int>(e)) * w;
    s.weightSum[assignment[i]] += w;
  }
  return s;
}

// The sum times the reciprocal of the weight when that is positive, else
// the sum itself.
inline Vector meanOf(const Vector& sum, float weight) {
  Vector mean = sum;
  if (weight > 0) {
    const float inverse = 1.0f / weight;
    for (float& m : mean) m *= inverse;
  }
  return mean;
}

// What the passes saw of the nearest-mean rule: points whose distances were
// all 1e20 or more and that so kept the index found for the point before.
struct PassRecord {
  int passes = 0;
  int inheritedFromEarlier = 0;  // such points whose inherited index is neither 0 nor their own cluster
};

inline void optimise(const Points& data, std::vector<Vector>& means, Statistics& s, std::vector<int>& assignment,
                     const std::vector<int>& weight, int k, int maxIter, PassRecord* record = nullptr) {
  means.resize(k);
  for (int c = 0; c < k; c++) means[c] = meanOf(s.sums[c], s.weightSum[c]);
  if (data.empty()) return;
  int nearest = 0;
  int passes = 0, changes;
  do {
    changes = 0;
    for (std::size_t l = 0; l < data.size(); l++) {
      float best = 1e20f;
      bool found = false;
      for (int c = 0; c < k; c++) {
        const float d = squaredDistance(data[l], means[c]);
        if (d < best) {
          best = d;
          nearest = c;
          found = true;
        }
      }
      if (!found && record != nullptr && nearest != 0 && nearest != assignment[l]) record->inheritedFromEarlier++;
      const int old = assignment[l];
      if (nearest == old) continue;
      const float w = static_cast<float>(weight[l]);
      for (std::size_t e = 0; e < s.sums[old].size(); e++) s.sums[old][e] -= data[l](static_cast<int>(e)) * w;
      s.weightSum[old] -= w;
      means[old] = meanOf(s.sums[old], s.weightSum[old]);
      for (std::size_t e = 0; e < s.sums[nearest].size(); e++) s.sums[nearest][e] += data[l](static_cast<int>(e)) * w;
      s.weightSum[nearest] += w;
      means[nearest] = meanOf(s.sums[nearest], s.weightSum[nearest]);
      assignment[l] = nearest;
      changes++;
    }
    passes++;
  } while (changes > 0 && passes <= maxIter);
  if (changes > 0)
    for (int c = 0; c < k; c++) means[c] = meanOf(s.sums[c], s.weightSum[c]);
  if (record != nullptr) record->passes += passes;
}

// A cluster 0 .. k-1 from one rand(), in single precision.
inline int draw(int k) {
  const int a = static_cast<int>(static_cast<float>(k) * (static_cast<float>(std::rand()) * 0x1p-31f));
  return a >= k ? k - 1 : a;
}

// Draws every point's cluster until every cluster has weight.
inline Statistics randomStart(const Points& data, std::vector<int>& assignment, const std::vector<int>& weight,
                              int k) {
  assignment.resize(data.size());
  for (;;) {
    for (int& a : assignment) a = draw(k);
    Statistics s = statistics(data, assignment, weight, k);
    bool empty = false;
    for (float w : s.weightSum) empty = empty || w == 0;
    if (!empty) return s;
  }
}

inline Statistics twoMeans(const Points& data, std::vector<Vector>& means, std::vector<int>& assignment,
                           const std::vector<int>& weight, PassRecord* record = nullptr) {
  Statistics s = randomStart(data, assignment, weight, 2);
  optimise(data, means, s, assignment, weight, 2, 10, record);
  return s;
}

inline float energy(const Points& data, const std::vector<Vector>& means, const std::vector<int>& assignment,
                    const std::vector<int>& weight) {
  float total = 0.0f;
  for (std::size_t i = 0; i < data.size(); i++)
    total += squaredDistance(data[i], means[assignment[i]]) * static_cast<float>(weight[i]);
  return total;
}

// Weighted mean squared distance to its mean of each of two clusters.
inline std::vector<float> clusterEnergies(const Points& data, const std::vector<Vector>& means, const Statistics& s,
                                          const std::vector<int>& assignment, const std::vector<int>& weight) {
  float total[2] = {0.0f, 0.0f};
  for (std::size_t i = 0; i < data.size(); i++)
    total[assignment[i]] += static_cast<float>(weight[i]) * squaredDistance(data[i], means[assignment[i]]);
  return {total[0] / s.weightSum[0], total[1] / s.weightSum[1]};
}

struct State {
  int clusterCount, splitCluster;
  std::vector<int> assignment;
  std::vector<float> clusterEnergy;
  float energy;
};

inline bool operator<(const State& a, const State& b) {
  if (a.energy != b.energy) return a.energy < b.energy;
  return a.clusterCount < b.clusterCount;
}

// What the bisection did with its queue.
struct QueueRecord {
  std::size_t largest = 0;  // most states the queue held
  int refused = 0;          // states not pushed because the queue was full
  int pushedWhenFull = 0;   // states pushed into a full queue for their energy
};

inline std::vector<std::vector<int>> hierarchical(const Points& data, const std::vector<int>& weight, int k,
                                                  std::size_t maxStates, QueueRecord* record = nullptr) {
  std::vector<std::vector<int>> proposals;
  std::vector<int> assignment;
  std::vector<Vector> means;
  const Statistics all = twoMeans(data, means, assignment, weight);
  if (all.weightSum[0] <= 0 || all.weightSum[1] <= 0) return proposals;
  const std::vector<float> e = clusterEnergies(data, means, all, assignment, weight);
  std::priority_queue<State> queue;
  queue.push({2, 0, assignment, e, e[0]});
  queue.push({2, 1, assignment, e, e[1]});

  while (!queue.empty() && proposals.size() < maxStates) {
    State state = queue.top();
    queue.pop();
    const int c = state.clusterCount, s = state.splitCluster;
    Points members;
    std::vector<int> memberWeight, index;
    for (std::size_t i = 0; i < data.size(); i++)
      if (state.assignment[i] == s) {
        members.push_back(data[i]);
        memberWeight.push_back(weight[i]);
        index.push_back(static_cast<int>(i));
      }
    if (members.size() <= 1) continue;
    std::vector<int> half;
    std::vector<Vector> halfMeans;
    const Statistics split = twoMeans(members, halfMeans, half, memberWeight);
    if (split.weightSum[0] <= 0 || split.weightSum[1] <= 0) continue;
    const std::vector<float> halves = clusterEnergies(members, halfMeans, split, half, memberWeight);
    for (std::size_t j = 0; j < members.size(); j++)
      if (half[j] == 1) state.assignment[index[j]] = c;
    if (c + 1 == k) {
      proposals.push_back(state.assignment);
      continue;
    }
    std::vector<float> E = state.clusterEnergy;
    E[s] = halves[0];
    E.push_back(halves[1]);
    for (int m = 0; m <= c; m++) {
      const bool full = queue.size() >= 40;
      if (!full || E[m] > queue.top().energy) {
        if (record != nullptr) record->pushedWhenFull += full;
        queue.push({c + 1, m, state.assignment, E, E[m]});
        if (record != nullptr) record->largest = std::max(record->largest, queue.size());
      } else if (record != nullptr) {
        record->refused++;
      }
    }
  }
  return proposals;
}

// The driver: ten random starts and, for k > 2, the hierarchical proposals,
// each optimised; the lowest energy wins.
struct Clustering {
  std::vector<int> assignment;
  std::vector<Vector> means;
  std::vector<float> weightSum;
};

// `winner`, when given, receives the start that won: 0 .. 9 for the random
// ones, 10 + i for hierarchical proposal i.
inline Clustering kmeans(const Points& data, const std::vector<int>& weight, int k, int* winner = nullptr) {
  std::vector<int> best;
  float bestEnergy = 1e20f;
  std::vector<int> assignment;
  std::vector<Vector> means;
  for (int start = 0; start < 10; start++) {
    Statistics s = randomStart(data, assignment, weight, k);
    optimise(data, means, s, assignment, weight, k, 10);
    const float e = energy(data, means, assignment, weight);
    if (bestEnergy > e) {
      best = assignment;
      bestEnergy = e;
      if (winner != nullptr) *winner = start;
    }
  }
  int proposalIndex = 10;
  if (k > 2)
    for (const std::vector<int>& proposal : hierarchical(data, weight, k, 20)) {
      proposalIndex++;
      assignment = proposal;
      Statistics s = statistics(data, assignment, weight, k);
      optimise(data, means, s, assignment, weight, k, 10);
      const float e = energy(data, means, assignment, weight);
      if (e < bestEnergy) {
        best = assignment;
        bestEnergy = e;
        if (winner != nullptr) *winner = proposalIndex - 1;
      }
    }
  Clustering result{best, {}, {}};
  const Statistics s = statistics(data, best, weight, k);
  for (int c = 0; c < k; c++) result.means.push_back(meanOf(s.sums[c], s.weightSum[c]));
  result.weightSum = s.weightSum;
  return result;
}

}  // namespace KMeansReference

#endif
