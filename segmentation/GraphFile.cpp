/*
 * Writes and reads the graph file as a flat run of 4-byte fields built in memory, and writes
 * colour-coded flow images. writeGraphToFile checks that every count fits an int, serializes the
 * node lists, then mRegionNo and mEigVals, and replaces the file whole. readGraphFromFile reads
 * the whole file, walks it with CFieldReader and checks each count against the fields left before
 * sizing anything. Only then does it move the results into graph, mRegionNo and mEigVals. Both
 * reach the file by graphName in mResultFolder.
 */
#include "segmentation/GraphFile.h"

#include "flow/COpticFlow.h"
#include "numeric/CAtomicFile.h"
#include "numeric/RegularFile.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <utility>

// The file stores CEdge::node and CEdge::weight as they lie in memory.
static_assert(sizeof(int) == 4 && sizeof(float) == 4, "the graph file has 4-byte fields");

namespace {

// Copies exactly 4 bytes in memory order; callers pass only the addresses of ints and floats,
// whose size the static_assert fixes.
void appendField(std::string& bytes, const void* field) { bytes.append(static_cast<const char*>(field), 4); }

void appendInt(std::string& bytes, int value) { appendField(bytes, &value); }

// Reads the 4-byte fields of a graph file held in memory, front to back.
class CFieldReader {
public:
  explicit CFieldReader(const std::string& bytes) : mBytes(bytes), mNext(0) {}

  // False when fewer than 4 bytes are left.
  bool read(void* field) {
    // mNext only grows by 4 after this check passes, so it never exceeds the size and the
    // subtraction cannot wrap.
    if (mBytes.size() - mNext < 4) return false;
    std::memcpy(field, mBytes.data() + mNext, 4);
    mNext += 4;
    return true;
  }
  // Fields of 4 bytes still to read.
  std::size_t fieldsLeft() const { return (mBytes.size() - mNext) / 4; }

private:
  // Only a reference: the reader must not outlive the string, which readGraphFromFile keeps alive
  // in its read result.
  const std::string& mBytes;
  std::size_t mNext;
};

bool refuseGraphFile(const std::string& name, const std::string& reason) {
  std::cerr << "The graph file " << name << " is not read: " << reason << "; the graph is left unchanged"
            << std::endl;
  return false;
}

}  // namespace

namespace {

// The graph file's name in mResultFolder.
std::string graphName() {
  // For example, mFilename "cars", mStartFrame 0, mSequenceLength 20 and mStep 8 give
  // "carsGraph_000_020_08.bin".
  return mFilename + formatText("Graph_%03d_%03d_%02d.bin", mStartFrame, mSequenceLength, mStep);
}

}  // namespace

std::string graphFileName() { return mResultFolder.shown(graphName()); }

bool writeGraphToFile(std::vector<std::vector<CEdge>>& graph) {
  const std::string name = graphFileName();
  // Every count is stored as a 4-byte int; all are checked before any byte is built, so a refused
  // graph leaves the file untouched.
  if (graph.size() > static_cast<std::size_t>(INT_MAX)) {
    std::cerr << "The graph has too many nodes for the graph file " << name << std::endl;
    return false;
  }
  for (const std::vector<CEdge>& list : graph)
    if (list.size() > static_cast<std::size_t>(INT_MAX)) {
      std::cerr << "A node has too many edges for the graph file " << name << std::endl;
      return false;
    }

  std::string bytes;
  appendInt(bytes, static_cast<int>(graph.size()));
  for (const std::vector<CEdge>& list : graph) {
    appendInt(bytes, static_cast<int>(list.size()));
    for (const CEdge& edge : list) {
      appendField(bytes, &edge.node);
      appendField(bytes, &edge.weight);
    }
  }
  appendInt(bytes, mRegionNo);
  appendInt(bytes, mEigVals.size());
  for (int k = 0; k < mEigVals.size(); k++) appendField(bytes, &mEigVals[k]);
  // Replaced whole: a reader finds the old graph or the new one.
  const CFileResult<void> written = writeFileAtomically(mResultFolder, graphName(), bytes);
  if (written) return true;
  std::cerr << "Could not write the graph file " << name << ": " << written.fault().text() << std::endl;
  return false;
}

bool readGraphFromFile(std::vector<std::vector<CEdge>>& graph) {
  const std::string name = graphFileName();
  const CFileResult<std::string> read = readRegularFile(mResultFolder, graphName(), SIZE_MAX - 1);
  if (!read) return refuseGraphFile(name, read.fault().text());
  const std::string& bytes = *read;

  // Read into new objects first, so that a damaged file changes nothing.
  // Every count is checked against the fields left before it sizes
  // anything.
  CFieldReader reader(bytes);
  int nodes = 0;
  if (!reader.read(&nodes)) return refuseGraphFile(name, "it ends before the node count");
  if (nodes < 0) return refuseGraphFile(name, "the node count is negative");
  // Each node needs at least its entry-count field. For example, 3 fields left and a node count of
  // 5 are refused before 5 lists are allocated.
  if (static_cast<std::size_t>(nodes) > reader.fieldsLeft())
    return refuseGraphFile(name, "it ends before the node lists");
  std::vector<std::vector<CEdge>> lists(static_cast<std::size_t>(nodes));
  for (std::vector<CEdge>& list : lists) {
    int entries = 0;
    if (!reader.read(&entries)) return refuseGraphFile(name, "it ends inside the node lists");
    if (entries < 0) return refuseGraphFile(name, "an entry count is negative");
    // Each entry takes two fields, node and weight, hence half of the fields left.
    if (static_cast<std::size_t>(entries) > reader.fieldsLeft() / 2)
      return refuseGraphFile(name, "it ends inside the node lists");
    list.resize(static_cast<std::size_t>(entries));
    for (CEdge& edge : list)
      if (!reader.read(&edge.node) || !reader.read(&edge.weight))
        return refuseGraphFile(name, "it ends inside the node lists");
  }
  int regionNo = 0, values = 0;
  if (!reader.read(&regionNo)) return refuseGraphFile(name, "it ends before the region count");
  if (!reader.read(&values)) return refuseGraphFile(name, "it ends before the eigenvalue count");
  if (values < 0) return refuseGraphFile(name, "the eigenvalue count is negative");
  if (static_cast<std::size_t>(values) > reader.fieldsLeft())
    return refuseGraphFile(name, "it ends inside the eigenvalues");
  CVector<float> eigVals(values);
  // These reads cannot fail, since values was checked against the fields left; bytes after the
  // last eigenvalue are ignored.
  for (int k = 0; k < values; k++) reader.read(&eigVals[k]);

  // The outputs change only here; the swap leaves the old lists in the local vector, which frees
  // them on return.
  graph.swap(lists);
  mRegionNo = regionNo;
  mEigVals = std::move(eigVals);
  return true;
}

bool showFlow(CTensor<float>& forward, CTensor<float>& backward, int k) {
  CTensor<float> image;  // W x H x 3, RGB 0..255, reused for both directions
  // 4.0f is the flow magnitude given as the maximum of the colour coding; the same image tensor is
  // refilled for the backward flow.
  COpticFlow::flowToImage(forward, image, 4.0f);
  bool written = image.writeToPPM(mResultFolder, formatText("ForwardFlow%03d.ppm", k + mStartFrame));
  COpticFlow::flowToImage(backward, image, 4.0f);
  // The write comes before && so the backward image is written even when the forward one failed.
  written = image.writeToPPM(mResultFolder, formatText("BackwardFlow%03d.ppm", k + mStartFrame)) && written;
  return written;
}

void showWork(CMatrix<float>&, CVector<int>&, std::vector<CTrack>&, float) {}
