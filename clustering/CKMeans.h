// Weighted k-means of feature vectors: pass-wise optimisation with immediate
// mean updates, statistics and energies, random, two-way and hierarchical
// initialisations, and a driver that keeps the best of several starts.
//
// Common arguments: data, N feature vectors of dimension D (the size of the
// first); weight, one integer weight per point (N is its size; expected
// positive); assignment, the cluster 0..k-1 of each point (of size N where it
// is an input); means and sums, k vectors (sums of dimension D, resized by
// kmeansRecomputeStatistics); weightSum, k floats.
//
// Random numbers come from the platform's rand(), which is never seeded here.
#ifndef CLUSTERING_CKMEANS_H
#define CLUSTERING_CKMEANS_H

#include "numeric/CVector.h"

#include <vector>

// Named in the signatures only (and passed on unused), so that this library
// does not depend on the segmentation's.
class CTrack;

// One proposal of the hierarchical initialisation.
struct CState {
  int clusterCount;                  // clusters in `assignment`
  int splitCluster;                  // the cluster this state proposes to split next
  CVector<int> assignment;           // cluster of every point
  std::vector<float> clusterEnergy;  // per cluster: weighted mean squared distance to its mean
  float energy;                      // clusterEnergy[splitCluster]: the priority
};

// By energy; equal energies by cluster count. False when either energy is
// NaN. A priority queue puts the highest energy on top and, among equal
// energies, the state with more clusters.
bool operator<(const CState& a, const CState& b);

// Best clustering into k clusters of ten random starts and, for k > 2, of the
// hierarchical proposals, each optimised with at most 11 passes; writes
// assignment, means and weightSum. nbWeights, nbIndices, lambda and the last
// five arguments are not used (the last five are passed on to
// kmeansHierarchicalInit, which ignores them too). Throws
// std::invalid_argument where kmeansRandomInit does.
void kmeans(CVector<float>* data, CVector<float>* means, float* weightSum, CVector<int>& assignment,
            CVector<int>& weight, CVector<std::vector<float>>& nbWeights, CVector<std::vector<int>>& nbIndices, int k,
            float lambda, CVector<int>& labels, std::vector<CTrack>& tracks, int unused1, int unused2,
            int unused3);

// Moves each point to its nearest mean (ties to the lower index), updating
// sums, weightSum and means at once; repeats while a pass changes something,
// at most maxIter + 1 passes.
void kmeansOptimize(CVector<float>* data, CVector<float>* means, CVector<float>* sums, float* weightSum,
                    CVector<int>& assignment, CVector<int>& weight, int k, int maxIter);

// sums and weightSum of the k clusters from assignment.
void kmeansRecomputeStatistics(CVector<float>* data, CVector<float>* sums, float* weightSum,
                               CVector<int>& assignment, CVector<int>& weight, int k);

// Random assignment (resized to N) in which every cluster has positive
// weight, with its statistics. Throws std::invalid_argument when that cannot
// happen: k < 1, a negative weight, or fewer than k points of positive weight.
void kmeansRandomInit(CVector<float>* data, CVector<float>* sums, float* weightSum, CVector<int>& assignment,
                      CVector<int>& weight, int k);

// A two-cluster clustering of all points (means and weightSum: two entries;
// assignment resized to N), from a random split optimised with at most 11
// passes. Throws std::invalid_argument for a negative weight or fewer than
// two points of positive weight.
void twoMeans(CVector<float>* data, CVector<float>* means, float* weightSum, CVector<int>& assignment,
              CVector<int>& weight);

// Appends to states up to maxStates complete k-cluster assignments found by
// best-first bisection of the cluster of highest energy. Only their
// `assignment` is meaningful (clusterCount is k, splitCluster -1, energy 0,
// clusterEnergy empty). Appends nothing for k < 3. The last five arguments
// are not used.
void kmeansHierarchicalInit(CVector<float>* data, CVector<int>& weight, std::vector<CState>& states, int k,
                            unsigned int maxStates, CVector<int>& labels, std::vector<CTrack>& tracks, int unused1,
                            int unused2, int unused3);

// Sum over the points of weight * squared distance to the cluster's mean.
float computeEnergy(CVector<float>* data, CVector<float>* means, CVector<int>& assignment, CVector<int>& weight);

// The same plus, per point i, weight_i * lambda * the summed nbWeights[i][j]
// of its neighbours nbIndices[i][j] in another cluster.
float computeEnergy(CVector<float>* data, CVector<float>* means, CVector<int>& assignment, CVector<int>& weight,
                    CVector<std::vector<float>>& nbWeights, CVector<std::vector<int>>& nbIndices, float lambda);

#endif
