#include "clustering/CKMeans.h"

#include <cstdlib>
#include <queue>
#include <stdexcept>
#include <string>

namespace {

int dimension(CVector<float>* data, int pointCount) { return pointCount > 0 ? data[0].size() : 0; }

float squaredDistance(const CVector<float>& x, const CVector<float>& mean) {
  float d = 0.0f;
  for (int e = 0; e < x.size(); e++) {
    float diff = x(e) - mean(e);
    d += diff * diff;
  }
  return d;
}

// mean = sum / weight, through the float reciprocal.
void setMean(CVector<float>& mean, const CVector<float>& sum, float weight) {
  mean = sum;
  float inverse = 1.0f / weight;
  for (int e = 0; e < mean.size(); e++) mean(e) *= inverse;
}

// An empty cluster keeps its (near-zero) weighted sum as its mean.
void setMeanIfPositive(CVector<float>& mean, const CVector<float>& sum, float weight) {
  if (weight > 0)
    setMean(mean, sum, weight);
  else
    mean = sum;
}

void addWeighted(CVector<float>& sum, const CVector<float>& x, float w) {
  for (int e = 0; e < sum.size(); e++) sum(e) += x(e) * w;
}

void subtractWeighted(CVector<float>& sum, const CVector<float>& x, float w) {
  for (int e = 0; e < sum.size(); e++) sum(e) -= x(e) * w;
}

// The random draws below repeat until every cluster has positive weight.
// That can only end when no weight is negative and at least `k` points
// carry a positive one; anything else is refused instead of looping for ever.
void requireDrawable(const CVector<int>& weight, int k, const char* caller) {
  if (k < 1) throw std::invalid_argument(std::string(caller) + ": k must be at least 1, got " + std::to_string(k));
  int positive = 0;
  for (int i = 0; i < weight.size(); i++) {
    if (weight(i) < 0)
      throw std::invalid_argument(std::string(caller) + ": negative weight at point " + std::to_string(i));
    if (weight(i) > 0) positive++;
  }
  if (positive < k)
    throw std::invalid_argument(std::string(caller) + ": " + std::to_string(positive) +
                                " points of positive weight cannot fill " + std::to_string(k) + " clusters");
}

// A cluster in 0..k-1 from one rand() in single precision. rand() values
// within 64 of 2^31 round to 2^31 in float, so the product can be exactly k.
int drawCluster(int k) {
  float v = static_cast<float>(k) * (static_cast<float>(std::rand()) * 0x1p-31f);
  if (v >= 2147483648.0f) return k - 1;  // checked as a float: beyond int range
  int a = static_cast<int>(v);
  return a >= k ? k - 1 : a;
}

void drawAssignment(CVector<int>& assignment, int k) {
  for (int i = 0; i < assignment.size(); i++) assignment(i) = drawCluster(k);
}

bool someClusterEmpty(const float* weightSum, int k) {
  for (int c = 0; c < k; c++)
    if (weightSum[c] == 0) return true;
  return false;
}

void sizeAssignment(CVector<int>& assignment, int pointCount) {
  if (assignment.size() != pointCount) assignment.setSize(pointCount);
}

// Draws assignments until every cluster has positive weight; the caller has
// checked with requireDrawable that this ends.
void drawUntilNoneEmpty(CVector<float>* data, CVector<float>* sums, float* weightSum, CVector<int>& assignment,
                        CVector<int>& weight, int k) {
  sizeAssignment(assignment, weight.size());
  do {
    drawAssignment(assignment, k);
    kmeansRecomputeStatistics(data, sums, weightSum, assignment, weight, k);
  } while (someClusterEmpty(weightSum, k));
}

// Weighted mean squared distance to its mean of each of the two clusters.
void twoClusterEnergies(CVector<float>* data, CVector<float>* means, const float* weightSum,
                        const CVector<int>& assignment, const CVector<int>& weight, float energy[2]) {
  float total[2] = {0.0f, 0.0f};
  for (int i = 0; i < weight.size(); i++) {
    int c = assignment(i);
    total[c] += static_cast<float>(weight(i)) * squaredDistance(data[i], means[c]);
  }
  energy[0] = total[0] / weightSum[0];
  energy[1] = total[1] / weightSum[1];
}

}  // namespace

bool operator<(const CState& a, const CState& b) {
  if (a.energy != b.energy) return a.energy < b.energy;
  return a.clusterCount < b.clusterCount;
}

void kmeansRecomputeStatistics(CVector<float>* data, CVector<float>* sums, float* weightSum,
                               CVector<int>& assignment, CVector<int>& weight, int k) {
  int n = weight.size();
  int d = n > 0 ? dimension(data, n) : -1;
  for (int c = 0; c < k; c++) {
    if (d >= 0 && sums[c].size() != d) sums[c].setSize(d);
    sums[c].fill(0.0f);
    weightSum[c] = 0.0f;
  }
  for (int i = 0; i < n; i++) {
    int c = assignment(i);
    float w = static_cast<float>(weight(i));
    addWeighted(sums[c], data[i], w);
    weightSum[c] += w;
  }
}

void kmeansOptimize(CVector<float>* data, CVector<float>* means, CVector<float>* sums, float* weightSum,
                    CVector<int>& assignment, CVector<int>& weight, int k, int maxIter) {
  for (int c = 0; c < k; c++) setMeanIfPositive(means[c], sums[c], weightSum[c]);
  int n = weight.size();
  if (n == 0) return;

  // Kept across points and passes on purpose: a point whose distances are
  // all 1e20 or more goes where the point before it went.
  int nearest = 0;
  int passes = 0;
  int changes;
  do {
    changes = 0;
    for (int l = 0; l < n; l++) {
      float best = 1e20f;
      for (int c = 0; c < k; c++) {
        float d = squaredDistance(data[l], means[c]);
        if (d < best) {
          best = d;
          nearest = c;
        }
      }
      int old = assignment(l);
      if (nearest == old) continue;
      float w = static_cast<float>(weight(l));
      subtractWeighted(sums[old], data[l], w);
      weightSum[old] -= w;
      setMeanIfPositive(means[old], sums[old], weightSum[old]);
      addWeighted(sums[nearest], data[l], w);
      weightSum[nearest] += w;
      // The receiving cluster divides even by a negative total; only an exact
      // zero (a zero-weight point entering an empty cluster) keeps the sum.
      if (weightSum[nearest] != 0)
        setMean(means[nearest], sums[nearest], weightSum[nearest]);
      else
        means[nearest] = sums[nearest];
      assignment(l) = nearest;
      changes++;
    }
    passes++;
  } while (changes > 0 && passes <= maxIter);
  if (changes > 0)
    for (int c = 0; c < k; c++) setMeanIfPositive(means[c], sums[c], weightSum[c]);
}

void kmeansRandomInit(CVector<float>* data, CVector<float>* sums, float* weightSum, CVector<int>& assignment,
                      CVector<int>& weight, int k) {
  requireDrawable(weight, k, "kmeansRandomInit");
  drawUntilNoneEmpty(data, sums, weightSum, assignment, weight, k);
}

void twoMeans(CVector<float>* data, CVector<float>* means, float* weightSum, CVector<int>& assignment,
              CVector<int>& weight) {
  requireDrawable(weight, 2, "twoMeans");
  int d = dimension(data, weight.size());
  CVector<float> sums[2] = {CVector<float>(d), CVector<float>(d)};
  drawUntilNoneEmpty(data, sums, weightSum, assignment, weight, 2);
  kmeansOptimize(data, means, sums, weightSum, assignment, weight, 2, 10);
}

void kmeansHierarchicalInit(CVector<float>* data, CVector<int>& weight, std::vector<CState>& states, int k,
                            unsigned int maxStates, CVector<int>& /*labels*/, std::vector<CTrack>& /*tracks*/,
                            int /*unused1*/, int /*unused2*/, int /*unused3*/) {
  // Bisection starts at two clusters and completes a state when it reaches
  // k, so for k < 3 it could only search without ever producing one.
  if (k < 3) return;
  int n = weight.size();
  CVector<int> assignment(n);
  CVector<float> means[2];
  float weightSum[2];
  twoMeans(data, means, weightSum, assignment, weight);
  if (weightSum[0] <= 0 || weightSum[1] <= 0) return;
  float energy[2];
  twoClusterEnergies(data, means, weightSum, assignment, weight, energy);

  std::priority_queue<CState> queue;
  queue.push(CState{2, 0, assignment, {energy[0], energy[1]}, energy[0]});
  queue.push(CState{2, 1, assignment, {energy[0], energy[1]}, energy[1]});

  while (!queue.empty() && states.size() < maxStates) {
    CState state = queue.top();
    queue.pop();
    int c = state.clusterCount;
    int s = state.splitCluster;

    std::vector<int> members;
    int positive = 0;
    for (int i = 0; i < n; i++)
      if (state.assignment(i) == s) {
        members.push_back(i);
        if (weight(i) > 0) positive++;
      }
    // A cluster with fewer than two points of positive weight cannot be
    // split into two of positive weight (twoMeans would refuse it).
    if (positive < 2) continue;

    int m = static_cast<int>(members.size());
    std::vector<CVector<float>> subData;
    subData.reserve(m);
    CVector<int> subWeight(m);
    for (int j = 0; j < m; j++) {
      subData.push_back(data[members[j]]);
      subWeight(j) = weight(members[j]);
    }
    CVector<int> subAssignment(m);
    CVector<float> subMeans[2];
    float subWeightSum[2];
    twoMeans(subData.data(), subMeans, subWeightSum, subAssignment, subWeight);
    if (subWeightSum[0] <= 0 || subWeightSum[1] <= 0) continue;
    float subEnergy[2];
    twoClusterEnergies(subData.data(), subMeans, subWeightSum, subAssignment, subWeight, subEnergy);

    for (int j = 0; j < m; j++)
      if (subAssignment(j) == 1) state.assignment(members[j]) = c;

    if (c + 1 == k) {
      states.push_back(CState{k, -1, state.assignment, {}, 0.0f});
      continue;
    }
    std::vector<float>& e = state.clusterEnergy;
    e[s] = subEnergy[0];
    e.push_back(subEnergy[1]);
    for (int cluster = 0; cluster <= c; cluster++)
      if (queue.size() < 40 || e[cluster] > queue.top().energy)
        queue.push(CState{c + 1, cluster, state.assignment, e, e[cluster]});
  }
}

float computeEnergy(CVector<float>* data, CVector<float>* means, CVector<int>& assignment, CVector<int>& weight) {
  float energy = 0.0f;
  for (int i = 0; i < weight.size(); i++)
    energy += squaredDistance(data[i], means[assignment(i)]) * static_cast<float>(weight(i));
  return energy;
}

float computeEnergy(CVector<float>* data, CVector<float>* means, CVector<int>& assignment, CVector<int>& weight,
                    CVector<std::vector<float>>& nbWeights, CVector<std::vector<int>>& nbIndices, float lambda) {
  float energy = computeEnergy(data, means, assignment, weight);
  for (int i = 0; i < weight.size(); i++) {
    float cut = 0.0f;
    for (std::size_t j = 0; j < nbIndices(i).size(); j++)
      if (assignment(nbIndices(i)[j]) != assignment(i)) cut += nbWeights(i)[j];
    energy += static_cast<float>(weight(i)) * lambda * cut;
  }
  return energy;
}

void kmeans(CVector<float>* data, CVector<float>* means, float* weightSum, CVector<int>& assignment,
            CVector<int>& weight, CVector<std::vector<float>>& /*nbWeights*/,
            CVector<std::vector<int>>& /*nbIndices*/, int k, float /*lambda*/, CVector<int>& labels,
            std::vector<CTrack>& tracks, int unused1, int unused2, int unused3) {
  requireDrawable(weight, k, "kmeans");
  int d = dimension(data, weight.size());
  std::vector<CVector<float>> sums(k, CVector<float>(d));

  // With no start below 1e20 (NaN or huge data) nothing is kept, and the
  // last start's assignment stands.
  CVector<int> best;
  bool kept = false;
  float bestEnergy = 1e20f;
  for (int start = 0; start < 10; start++) {
    kmeansRandomInit(data, sums.data(), weightSum, assignment, weight, k);
    kmeansOptimize(data, means, sums.data(), weightSum, assignment, weight, k, 10);
    float energy = computeEnergy(data, means, assignment, weight);
    if (bestEnergy > energy) {
      best = assignment;
      bestEnergy = energy;
      kept = true;
    }
  }

  if (k > 2) {
    std::vector<CState> states;
    kmeansHierarchicalInit(data, weight, states, k, 20, labels, tracks, unused1, unused2, unused3);
    for (CState& state : states) {
      assignment = state.assignment;
      kmeansRecomputeStatistics(data, sums.data(), weightSum, assignment, weight, k);
      kmeansOptimize(data, means, sums.data(), weightSum, assignment, weight, k, 10);
      float energy = computeEnergy(data, means, assignment, weight);
      if (energy < bestEnergy) {
        best = assignment;
        bestEnergy = energy;
        kept = true;
      }
    }
  }

  if (kept) assignment = best;
  kmeansRecomputeStatistics(data, sums.data(), weightSum, assignment, weight, k);
  for (int c = 0; c < k; c++) setMeanIfPositive(means[c], sums[c], weightSum[c]);
}
