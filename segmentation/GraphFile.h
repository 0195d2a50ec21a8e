// Inspection aids of the pipeline that no run calls: a binary file of a
// weighted graph of CEdge lists with mRegionNo and mEigVals, colour-coded
// images of a frame pair's flow, and the work maps (which have no effect).
#ifndef SEGMENTATION_GRAPHFILE_H
#define SEGMENTATION_GRAPHFILE_H

#include "clustering/CGraph.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CVector.h"
#include "segmentation/CTrack.h"

#include <string>
#include <vector>

// mResultDir + mFilename + "Graph_%03d_%03d_%02d.bin" (mStartFrame,
// mSequenceLength, mStep): how messages name the graph file, which is
// reached through mResultFolder.
std::string graphFileName();

// The graph file, every field 4 bytes in the machine's byte order: V, then
// per node its entry count and its (node, weight) entries, then mRegionNo,
// K and the K values of mEigVals. Replaces the file whole (CAtomicFile):
// returns false, after a message on stderr and with the file as it was,
// when it cannot be written.
bool writeGraphToFile(std::vector<std::vector<CEdge>>& graph);

// Replaces graph, mRegionNo and mEigVals by the contents of the graph file.
// Returns false, after a message on stderr and with all three left as they
// were, when the file is not a regular file or cannot be read, ends before
// its counts say, or holds a negative count.
bool readGraphFromFile(std::vector<std::vector<CEdge>>& graph);

// Writes the colour coding (maximum flow 4) of the forward and the backward
// flow of the pair starting at relative frame k to mResultDir +
// "ForwardFlow%03d.ppm" and "BackwardFlow%03d.ppm" (k + mStartFrame). False
// when an image cannot be written (the image writer reports it).
bool showFlow(CTensor<float>& forward, CTensor<float>& backward, int k);

// Has no effect: the maps it would paint are never written.
void showWork(CMatrix<float>& values, CVector<int>& indices, std::vector<CTrack>& tracks, float scale);

#endif
