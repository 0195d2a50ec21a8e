// The records of the stored flow: what a pair's two ".flo" files were
// computed from and which files they are. Their format, and runs of the
// program that take stored flow only when its record matches the frames
// and the files, compute it again (saying why) when not, and take flow
// files without a record as they are.
#include "segmentation/FlowRecord.h"

#include "tests/HashNoise.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace flow_record_test {

// The digest of a byte string is its name, its length and its 64-bit XXH3 hash. digestOfBytes,
// which takes the bytes at once, and CDigestObserver, which is fed the bytes in pieces, must both
// agree with the one-shot XXH3_64bits from the library.
TEST(FlowRecordFormat, DigestIsTheLengthAndXxh3OfTheBytes) {
  // XXH3 64-bit of no bytes, as published with the algorithm.
  CFileDigest digest = digestOfBytes("e", "");
  EXPECT_EQ(digest.name, "e");
  EXPECT_EQ(digest.bytes, 0u);
  EXPECT_EQ(digest.hash, 0x2D06800538D394C2ull);
  // A fresh observer that has been shown no bytes must give the same hash as the empty byte
  // string.
  EXPECT_EQ(CDigestObserver().digest("e").hash, 0x2D06800538D394C2ull);
  // Bytes longer than a read block, whole and handed over in pieces of
  // every size a reader may take, against the one-shot hash.
  std::string bytes;
  // This builds 200000 bytes from hashNoise, each value narrowed to a char, so the content is
  // fixed from run to run.
  for (int i = 0; i < 200000; i++) bytes += static_cast<char>(hashNoise(i, 0, 0));
  const std::uint64_t expected = XXH3_64bits(bytes.data(), bytes.size());
  digest = digestOfBytes("long.ppm", bytes);
  EXPECT_EQ(digest.bytes, bytes.size());
  EXPECT_EQ(digest.hash, expected);
  CDigestObserver observer;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The piece sizes grow as piece*3+1: 1, 4, 13, 40, 121, 364, 1093, 3280, 9841, 29524, 88573.
  // These sum to 132854, so the next piece of 265720 is clipped by min to the remaining 67146
  // bytes.
  for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1)
    observer.observe(data + at, std::min(piece, bytes.size() - at));
  digest = observer.digest("long.ppm");
  EXPECT_EQ(digest.name, "long.ppm");
  EXPECT_EQ(digest.bytes, bytes.size());
  EXPECT_EQ(digest.hash, expected);
}

// A record whose four digests are chosen to test the text form. The first hash has leading zeros
// and the backward hash is zero, so the text must pad each to sixteen digits. The second frame's
// name holds a slash.
CFlowRecord exampleRecord() {
  CFlowRecord record;
  record.first = {"h000.ppm", 921615, 0x00000000000000ffull};
  record.second = {"sub/h001.ppm", 921616, 0xfedcba9876543210ull};
  record.forward = {"ForwardFlow000.flo", 2457612, 0x0123456789abcdefull};
  record.backward = {"BackwardFlow000.flo", 12, 0};
  return record;
}

// The exact text expected for exampleRecord: one line per digest in the order first, second,
// forward, backward. Each line is the key, name, size and hash, separated by single blanks, with
// the hash as sixteen lower-case hex digits and a newline after every line.
const char kExampleText[] =
    "first h000.ppm 921615 00000000000000ff\n"
    "second sub/h001.ppm 921616 fedcba9876543210\n"
    "forward ForwardFlow000.flo 2457612 0123456789abcdef\n"
    "backward BackwardFlow000.flo 12 0000000000000000\n";

TEST(FlowRecordFormat, TextAndBack) {
  // Record numbers are padded to three digits, and wider numbers keep all their digits.
  EXPECT_EQ(flowRecordName(7), "FlowRecord007.txt");
  EXPECT_EQ(flowRecordName(1234), "FlowRecord1234.txt");
  EXPECT_EQ(flowRecordText(exampleRecord()), kExampleText);
  CFlowRecord parsed;
  ASSERT_TRUE(parseFlowRecord(kExampleText, parsed));
  // An empty mismatch reason means the two records agree, so this checks the whole round trip and
  // not just the two fields below.
  EXPECT_EQ(flowRecordMismatch(exampleRecord(), parsed), "");
  EXPECT_EQ(parsed.second.name, "sub/h001.ppm");
  EXPECT_EQ(parsed.forward.hash, 0x0123456789abcdefull);
}

// Each case is a small departure from kExampleText, and parsing must reject it. The target record
// is prefilled with a marker, so a parse that fails part way must not have written into it.
TEST(FlowRecordFormat, AnythingElseIsNotARecord) {
  const std::string text = kExampleText;
  // The first line and the rest are split apart so that the cases can reorder or replace single
  // lines. For example, "lines in another order" yields second, first, forward, backward.
  const std::string firstLine = text.substr(0, text.find('\n') + 1);
  const std::string rest = text.substr(firstLine.size());
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"three lines", text.substr(0, text.rfind("backward"))},
      {"no line end at the end", text.substr(0, text.size() - 1)},
      {"a fifth line", text + "first h000.ppm 1 0000000000000000\n"},
      {"lines in another order", rest.substr(0, rest.find("forward")) + firstLine + rest.substr(rest.find("forward"))},
      {"unknown key", "First" + text.substr(5)},
      {"upper-case hash", "first h000.ppm 921615 00000000000000FF\n" + rest},
      {"hash of 15 digits", "first h000.ppm 921615 0000000000000ff\n" + rest},
      {"hash of 17 digits", "first h000.ppm 921615 000000000000000ff\n" + rest},
      {"signed size", "first h000.ppm +921615 00000000000000ff\n" + rest},
      {"size not a number", "first h000.ppm 92x615 00000000000000ff\n" + rest},
      {"two blanks", "first  h000.ppm 921615 00000000000000ff\n" + rest},
      {"no name", "first 921615 00000000000000ff\n" + rest},
      {"tab in the name", "first h0\t0.ppm 921615 00000000000000ff\n" + rest},
      {"carriage return", "first h000.ppm 921615 00000000000000ff\r\n" + rest},
  };
  for (const auto& c : cases) {
    // The marker in first.name shows whether parseFlowRecord touched its output before failing.
    CFlowRecord parsed = exampleRecord();
    parsed.first.name = "untouched";
    EXPECT_FALSE(parseFlowRecord(c.text, parsed)) << c.what;
    EXPECT_EQ(parsed.first.name, "untouched") << c.what;
  }
}

// flowRecordMismatch(recorded, actual) returns "" when the records agree, or a sentence about the
// first difference. The last case shows that the first frame's changed hash is reported before the
// second frame's new name and the forward file's new length.
TEST(FlowRecordFormat, MismatchNamesTheFirstDifference) {
  const struct {
    const char* what;
    std::function<void(CFlowRecord&)> change;  // of the actual files
    std::string reason;
  } cases[] = {
      {"same", [](CFlowRecord&) {}, ""},
      {"first frame renamed", [](CFlowRecord& r) { r.first.name = "h006.ppm"; },
       "the first frame is h006.ppm, the record names h000.ppm"},
      {"second frame renamed", [](CFlowRecord& r) { r.second.name = "h007.ppm"; },
       "the second frame is h007.ppm, the record names sub/h001.ppm"},
      {"first frame of another length", [](CFlowRecord& r) { r.first.bytes++; },
       "the frame h000.ppm has changed since the flow was computed"},
      {"second frame of other bytes", [](CFlowRecord& r) { r.second.hash ^= 1; },
       "the frame sub/h001.ppm has changed since the flow was computed"},
      {"forward file of other bytes", [](CFlowRecord& r) { r.forward.hash = 0; },
       "ForwardFlow000.flo is not the file the record describes"},
      {"backward file of another length", [](CFlowRecord& r) { r.backward.bytes = 20; },
       "BackwardFlow000.flo is not the file the record describes"},
      {"record of another pair's files", [](CFlowRecord& r) { r.backward.name = "BackwardFlow001.flo"; },
       "BackwardFlow001.flo is not the file the record describes"},
      {"both frames and a file differ", [](CFlowRecord& r) {
         r.second.name = "x.ppm";
         r.first.hash = 1;
         r.forward.bytes = 1;
       },
       "the frame h000.ppm has changed since the flow was computed"},
  };
  for (const auto& c : cases) {
    // The record argument is the unchanged example and the actual files are the changed copy. A
    // renamed frame is quoted with the actual name first and the recorded name second.
    CFlowRecord actual = exampleRecord();
    c.change(actual);
    EXPECT_EQ(flowRecordMismatch(exampleRecord(), actual), c.reason) << c.what;
  }
}

// The size of the clip's frames, which is also the size of every flow field read back.
const int kWidth = 64;
const int kHeight = 48;


// Whether most interior pixels of the stored flow move by (u, v).
bool flowMovesBy(const std::string& path, float u, float v) {
  CTensor<float> flow;
  if (!COpticFlow::readMiddlebury(path.c_str(), flow, false)) return false;
  int close = 0, count = 0;
  for (int y = 10; y < flow.ySize() - 10; y++)
    for (int x = 10; x < flow.xSize() - 10; x++, count++)
      if (std::hypot(flow(x, y, 0) - u, flow(x, y, 1) - v) < 0.5) close++;
  return close > 0.8 * count;
}

// A clip of three frames moving by (2, 1), run whole.
class FlowRecordRunTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    // Three frames give two pairs, 0 and 1, and so two records.
    writeClip(3, kWidth, kHeight, movingNoise(2, 1));
  }

  // The status log's lines about stored and computed flow.
  std::vector<std::string> flowLines() const {
    std::vector<std::string> found;
    for (const std::string& line : statusLog())
      if (line.rfind("Flow ", 0) == 0 || line.rfind("Compute optical flow", 0) == 0) found.push_back(line);
    return found;
  }

  std::string record(int k) const { return readFile(mResults + flowRecordName(k)); }
  // The text a correct record of pair k must have, built from the stored flow files and the frames
  // frame<k>.ppm and frame<k+1>.ppm.
  std::string recordOfPair(int k) const {
    return recordOfFiles(mResults, k, mRoot, "frame" + std::to_string(k) + ".ppm",
                         "frame" + std::to_string(k + 1) + ".ppm");
  }
};

TEST_F(FlowRecordRunTest, ComputedPairsGetARecordOfTheirFramesAndFiles) {
  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_EQ(flowLines(), (std::vector<std::string>{"Compute optical flow. Frame0", "Compute optical flow. Frame1"}));
  for (int k = 0; k < 2; k++) EXPECT_EQ(record(k), recordOfPair(k)) << k;
  // A matching record: the stored flow is taken without a word.
  ASSERT_EQ(runClip(), 0) << mErr;
  // On failure the first status line is shown, to tell what the run said instead.
  EXPECT_TRUE(flowLines().empty()) << statusLog().front();
  // No pair 2 exists, so no record with that number may be written.
  EXPECT_FALSE(fs::exists(mResults + flowRecordName(2)));
}

// Each case changes the stored files or the frames after a first run; the
// second run must give exactly these flow lines and leave every pair with
// a record that describes it (or none, where the files were taken without).
TEST_F(FlowRecordRunTest, DisagreeingRecordIsComputedAgainAndTheLogSaysWhy) {
  ASSERT_EQ(runClip(), 0) << mErr;
  // A copy of the results taken after the first run is restored before each case, along with
  // frame1.ppm. This keeps the cases from acting on each other.
  const fs::path results = mRoot / "MulticutResults", pristine = mRoot / "pristine";
  fs::copy(results, pristine, fs::copy_options::recursive);
  const std::string frame1 = readFile(mRoot / "frame1.ppm");
  const std::string qarn = mResults;
  // frame1.ppm is the second frame of pair 0 and the first frame of pair 1, so changing it breaks
  // both records. A change to one pair's files or record touches only that pair. Rewriting the
  // header keeps the pixels but changes the bytes, and that is enough. A removed record means the
  // files are taken as they are and no record is written.
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> lines;
    bool recordAfter;  // pair 0 has a record afterwards
  } cases[] = {
      {"frame extracted again with other content",
       [&] { writeP6((mRoot / "frame1.ppm").string(), kWidth, kHeight,
                     [](int x, int y, int c) { return blockNoise(x, y, c, 77); }); },
       {"Flow record FlowRecord000.txt does not match: the frame frame1.ppm has changed since the flow was computed",
        "Compute optical flow. Frame0",
        "Flow record FlowRecord001.txt does not match: the frame frame1.ppm has changed since the flow was computed",
        "Compute optical flow. Frame1"},
       true},
      {"frame written again with another header",
       [&] { writeFile(mRoot / "frame1.ppm", "P6 \n64 48 \n255\n" + frame1.substr(frame1.find("255\n") + 4)); },
       {"Flow record FlowRecord000.txt does not match: the frame frame1.ppm has changed since the flow was computed",
        "Compute optical flow. Frame0",
        "Flow record FlowRecord001.txt does not match: the frame frame1.ppm has changed since the flow was computed",
        "Compute optical flow. Frame1"},
       true},
      {"backward file replaced",
       [&] { writeFlow(qarn + "BackwardFlow001.flo", kWidth, kHeight, constantFlow(0, 0)); },
       {"Flow record FlowRecord001.txt does not match: BackwardFlow001.flo is not the file the record describes",
        "Compute optical flow. Frame1"},
       true},
      {"forward file of the other pair",
       [&] { fs::copy_file(qarn + "ForwardFlow001.flo", qarn + "ForwardFlow000.flo", fs::copy_options::overwrite_existing); },
       {"Flow record FlowRecord000.txt does not match: ForwardFlow000.flo is not the file the record describes",
        "Compute optical flow. Frame0"},
       true},
      {"record of the other pair",
       [&] { fs::copy_file(qarn + "FlowRecord001.txt", qarn + "FlowRecord000.txt", fs::copy_options::overwrite_existing); },
       {"Flow record FlowRecord000.txt does not match: the first frame is frame0.ppm, the record names frame1.ppm",
        "Compute optical flow. Frame0"},
       true},
      {"record cut short",
       [&] { writeFile(qarn + "FlowRecord000.txt", record(0).substr(0, 40)); },
       {"Flow record FlowRecord000.txt does not match: it is not a readable record", "Compute optical flow. Frame0"},
       true},
      {"record removed",
       [&] { fs::remove(qarn + "FlowRecord000.txt"); },
       {"Flow files ForwardFlow000.flo and BackwardFlow000.flo taken without a record"},
       false},
      // A file that cannot be read is computed again as it always was.
      {"forward file missing",
       [&] { fs::remove(qarn + "ForwardFlow000.flo"); },
       {"Flow file ForwardFlow000.flo cannot be used: it is missing", "Compute optical flow. Frame0"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(results);
    fs::copy(pristine, results, fs::copy_options::recursive);
    writeFile(mRoot / "frame1.ppm", frame1);
    c.change();
    ASSERT_EQ(runClip(), 0) << mErr;
    EXPECT_EQ(flowLines(), c.lines);
    // Only the "record removed" case leaves pair 0 without a record afterwards.
    if (c.recordAfter) {
      EXPECT_EQ(record(0), recordOfPair(0));
    } else {
      EXPECT_FALSE(fs::exists(qarn + flowRecordName(0)));
    }
    // Pair 1 must always end with a matching record: each case either leaves it untouched or has
    // it computed again.
    EXPECT_EQ(record(1), recordOfPair(1));
  }
}

// Two lists in one folder share the flow files' names (they are numbered by
// list index). The second list's run must not take the first one's flow.
TEST_F(FlowRecordRunTest, FlowOfAnotherListIsNotTaken) {
  // Lists a and b have different motions but write into the same results folder under the same
  // index-numbered names.
  writeListedClip(mRoot, "a.zsq", "a", 3, kWidth, kHeight, movingNoise(2, 1, 1));
  writeListedClip(mRoot, "b.zsq", "b", 3, kWidth, kHeight, movingNoise(-1, 2, 2));
  auto runList = [&](const char* list) { return run({(mRoot / list).string(), "0", "3", "4", "0.5"}); };
  ASSERT_EQ(runList("a.zsq"), 0) << mErr;
  // This checks the precondition that list a's flow is in place before list b runs.
  ASSERT_TRUE(flowMovesBy(mResults + "ForwardFlow000.flo", 2, 1));
  ASSERT_EQ(runList("b.zsq"), 0) << mErr;
  // Each of b's pairs finds a record that names a's frames, so both pairs are computed again.
  EXPECT_EQ(flowLines(), (std::vector<std::string>{
                             "Flow record FlowRecord000.txt does not match: the first frame is b0.ppm, the record "
                             "names a0.ppm",
                             "Compute optical flow. Frame0",
                             "Flow record FlowRecord001.txt does not match: the first frame is b1.ppm, the record "
                             "names a1.ppm",
                             "Compute optical flow. Frame1"}));
  for (int k = 0; k < 2; k++) {
    EXPECT_TRUE(flowMovesBy(mResults + formatText("ForwardFlow%03d.flo", k), -1, 2)) << k;
    // The backward flow is the opposite of b's motion of (-1, 2).
    EXPECT_TRUE(flowMovesBy(mResults + formatText("BackwardFlow%03d.flo", k), 1, -2)) << k;
    EXPECT_EQ(record(k), recordOfFiles(mResults, k, mRoot, "b" + std::to_string(k) + ".ppm",
                                       "b" + std::to_string(k + 1) + ".ppm"));
  }
  // Once b's records are written, a further run of b takes its flow without a word.
  ASSERT_EQ(runList("b.zsq"), 0) << mErr;
  EXPECT_TRUE(flowLines().empty());
}

// A stored flow file that is a symbolic link stays one when its pair is
// computed again: the new flow replaces the link's target.
TEST_F(FlowRecordRunTest, LinkedFlowFileIsReplacedAtItsTarget) {
  ASSERT_EQ(runClip(), 0) << mErr;
  const std::string forward = readFile(mResults + "ForwardFlow000.flo");
  fs::create_directory(mRoot / "store");
  // The link's target holds zero flow, which differs from the record, so pair 0 must be computed
  // again.
  writeFlow((mRoot / "store/F0.flo").string(), kWidth, kHeight, constantFlow(0, 0));
  fs::remove(mResults + "ForwardFlow000.flo");
  // The relative target is resolved from the link's own folder, which lies two levels below mRoot.
  fs::create_symlink("../../store/F0.flo", mResults + "ForwardFlow000.flo");
  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_EQ(flowLines(), (std::vector<std::string>{
                             "Flow record FlowRecord000.txt does not match: ForwardFlow000.flo is not the file the "
                             "record describes",
                             "Compute optical flow. Frame0"}));
  EXPECT_TRUE(fs::is_symlink(mResults + "ForwardFlow000.flo"));
  // The recomputed flow lands in the target and equals the first run's bytes, because the same
  // frames give the same flow.
  EXPECT_EQ(readFile(mRoot / "store/F0.flo"), forward);
  EXPECT_EQ(record(0), recordOfPair(0));
  // No temporary on either side of the link.
  for (const fs::path& dir : {fs::path(mResults), mRoot / "store"})
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(".motionseg-"), std::string::npos) << entry.path();
}

}  // namespace flow_record_test
