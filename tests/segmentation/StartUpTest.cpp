// The program's start-up: command line, frame list, result directories and
// status log, through the built program and through the step functions.

#include "flow/COpticFlow.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "segmentation/ColorCode.h"
#include "segmentation/FlowRecord.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"
#include "tests/HangGuard.h"
#include "tests/Processes.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace start_up_test {

// A directory seq/ holding three 6 x 4 colour frames and the list
// seq/clip.zsq naming them, in a fresh directory.
class StartUp : public ProgramRunTest {
protected:
  void SetUp() override {
    ProgramRunTest::SetUp();
    fs::create_directory(mRoot / "seq");
    for (int i = 0; i < 3; i++) {
      CTensor<float> frame(6, 4, 3, 10.0f * i);
      ASSERT_TRUE(frame.writeToPPM((mRoot / "seq" / ("f" + std::to_string(i) + ".ppm")).c_str()));
    }
    writeFile(mRoot / "seq/clip.zsq", "3 0\nf0.ppm\nf1.ppm\nf2.ppm\n");
  }

  // Nothing but the fixture's own files.
  bool nothingCreated() const {
    int entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot)) {
      (void)entry;
      entries++;
    }
    return entries == 5;
  }
};

TEST_F(StartUp, WrongArgumentCountGivesUsageAndCreatesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"seq/clip.zsq"}, {"seq/clip.zsq", "0", "3", "8"}, {"seq/clip.zsq", "0", "3", "8", "0.5", "extra"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    EXPECT_EQ(run(arguments), 255);
    EXPECT_NE(mErr.find("Usage: motionseg <frame list .zsq> <first frame> <number of frames> <step in pixels> "
                        "<prior probability>"),
              std::string::npos)
        << mErr;
    EXPECT_TRUE(nothingCreated());
  }
}

TEST_F(StartUp, WrongExtensionIsRefusedOnStandardOutput) {
  writeFile(mRoot / "seq/clip.Zsq", "3 0\nf0.ppm\nf1.ppm\nf2.ppm\n");
  for (const char* list : {"seq/clip.Zsq", "seq/clip.zsq.bak", "seq/clip", "seq.zsq/clip"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(run({list, "0", "3", "8", "0.5"}), 255);
    EXPECT_EQ(mOut, "Must pass a zsq file as input\n");
    EXPECT_FALSE(fs::exists(mRoot / "seq/MulticutResults"));
    EXPECT_FALSE(fs::exists(mRoot / "MulticutResults"));
  }
}

TEST_F(StartUp, BadNumericArgumentsAreRefusedBeforeAnythingIsCreated) {
  const struct {
    std::vector<std::string> numbers;  // arguments 2 to 5
    const char* named;
  } cases[] = {
      {{"-1", "3", "8", "0.5"}, "first frame"},
      {{"", "3", "8", "0.5"}, "first frame"},
      {{"zero", "3", "8", "0.5"}, "first frame"},
      {{"1x", "2", "8", "0.5"}, "first frame"},
      {{" 1", "2", "8", "0.5"}, "first frame"},
      {{"2147483648", "1", "8", "0.5"}, "first frame"},
      {{"0", "0", "8", "0.5"}, "number of frames"},
      {{"0", "3.0", "8", "0.5"}, "number of frames"},
      {{"0", "3", "0", "0.5"}, "step"},
      {{"0", "3", "-8", "0.5"}, "step"},
      {{"0", "3", "8", "0"}, "prior"},
      {{"0", "3", "8", "1"}, "prior"},
      {{"0", "3", "8", "1.5"}, "prior"},
      {{"0", "3", "8", "-0.5"}, "prior"},
      {{"0", "3", "8", "nan"}, "prior"},
      {{"0", "3", "8", "inf"}, "prior"},
      {{"0", "3", "8", "0.5x"}, "prior"},
      {{"0", "3", "8", ""}, "prior"},
      // Strictly below 1 as a double, 1 once rounded to float.
      {{"0", "3", "8", "0.99999999999"}, "prior"},
      {{"0", "3", "8", "1e-60"}, "prior"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"seq/clip.zsq"};
    arguments.insert(arguments.end(), c.numbers.begin(), c.numbers.end());
    SCOPED_TRACE(c.numbers[0] + " " + c.numbers[1] + " " + c.numbers[2] + " " + c.numbers[3]);
    EXPECT_EQ(run(arguments), 255);
    EXPECT_NE(mErr.find(c.named), std::string::npos) << mErr;
    EXPECT_TRUE(nothingCreated());
  }
}

TEST_F(StartUp, BadFrameListsAreRefusedBeforeAnythingIsCreated) {
  const struct {
    const char* what;
    const char* contents;  // nullptr: no file
    const char* first;
    const char* count;
  } cases[] = {
      {"missing file", nullptr, "0", "3"},
      {"empty file", "", "0", "3"},
      {"count not a number", "three 0 f0.ppm f1.ppm f2.ppm", "0", "3"},
      {"second integer missing", "3", "0", "3"},
      {"negative count", "-3 0 f0.ppm", "0", "1"},
      {"fewer names than the count", "3 0 f0.ppm f1.ppm", "0", "2"},
      {"fewer frames than asked for", "3 0 f0.ppm f1.ppm f2.ppm", "1", "3"},
      {"first frame past the end", "3 0 f0.ppm f1.ppm f2.ppm", "3", "1"},
      {"range beyond the int limit", "3 0 f0.ppm f1.ppm f2.ppm", "2", "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(mRoot / "seq/list.zsq");
    if (c.contents) writeFile(mRoot / "seq/list.zsq", c.contents);
    int entries = c.contents ? 6 : 5;
    EXPECT_EQ(run({"seq/list.zsq", c.first, c.count, "8", "0.5"}), 255);
    EXPECT_NE(mErr.find("seq/list.zsq"), std::string::npos) << mErr;
    int now = 0;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot)) {
      (void)entry;
      now++;
    }
    EXPECT_EQ(now, entries);
  }
}

TEST_F(StartUp, ValidListCreatesDirectoriesAndStatusLog) {
  // One frame: no frame pair, so no flow is needed.
  EXPECT_EQ(run({"seq/clip.zsq", "0", "1", "8", "0.5"}), 0) << mErr;
  EXPECT_TRUE(fs::is_directory(mRoot / "seq/MulticutResults/qarn"));
  EXPECT_TRUE(fs::is_directory(mRoot / "seq/MulticutResults/qarn0.5000008"));
  std::string log = readFile(mRoot / "seq/MulticutResults/qarn/Status1.txt");
  // The last line is always the processor time.
  std::size_t last = log.rfind("Computation time: ");
  ASSERT_NE(last, std::string::npos) << log;
  EXPECT_EQ(log.compare(log.size() - 9, 9, " seconds\n"), 0) << log;
  EXPECT_EQ(log.find('\n', last), log.size() - 1);
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(mRoot / "seq/MulticutResults")) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"qarn", "qarn0.5000008"}));
  EXPECT_FALSE(fs::exists(mRoot / "MulticutResults"));

  // Upper-case extension, another prior and step, a second list beside the
  // first and a later range: the directories are reused. The pair 1-2 gets
  // stored zero flows so that no flow has to be computed.
  fs::copy_file(mRoot / "seq/clip.zsq", mRoot / "seq/other.part.ZSQ");
  CTensor<float> zero(6, 4, 2, 0.0f);
  COpticFlow::writeMiddlebury(zero, (mRoot / "seq/MulticutResults/qarn/ForwardFlow001.flo").c_str());
  COpticFlow::writeMiddlebury(zero, (mRoot / "seq/MulticutResults/qarn/BackwardFlow001.flo").c_str());
  EXPECT_EQ(run({"seq/other.part.ZSQ", "1", "2", "4", "0.25"}), 0) << mErr;
  EXPECT_TRUE(fs::is_directory(mRoot / "seq/MulticutResults/qarn0.2500004"));
  EXPECT_TRUE(fs::exists(mRoot / "seq/MulticutResults/qarn/Status2.txt"));
}

TEST_F(StartUp, SecondRunTruncatesTheStatusLog) {
  ASSERT_EQ(run({"seq/clip.zsq", "0", "1", "8", "0.5"}), 0) << mErr;
  fs::path log = mRoot / "seq/MulticutResults/qarn/Status1.txt";
  std::string first = readFile(log);
  writeFile(log, "old line\n" + first + first);
  ASSERT_EQ(run({"seq/clip.zsq", "0", "1", "8", "0.5"}), 0) << mErr;
  std::string second = readFile(log);
  EXPECT_EQ(second.find("old line"), std::string::npos);
  EXPECT_EQ(second.find("Computation time: "), second.rfind("Computation time: "));
}

TEST_F(StartUp, ListWithoutDirectoryPutsResultsInTheWorkingDirectory) {
  EXPECT_EQ(run({"clip.zsq", "2", "1", "3", "0.75"}, "seq"), 0) << mErr;
  EXPECT_TRUE(fs::exists(mRoot / "seq/MulticutResults/qarn/Status1.txt"));
  EXPECT_TRUE(fs::is_directory(mRoot / "seq/MulticutResults/qarn0.7500003"));
}

// (A status log that cannot be opened fails the run only at its end:
// HostileFolderTest.)
TEST_F(StartUp, MissingDirectoryStopsTheRun) {
  writeFile(mRoot / "seq/MulticutResults", "a file where the results root should be");
  EXPECT_EQ(run({"seq/clip.zsq", "0", "3", "8", "0.5"}), 1);
  EXPECT_NE(mErr.find("Cannot create the directory " + (fs::path("seq") / "MulticutResults").string()),
            std::string::npos)
      << mErr;
  fs::remove(mRoot / "seq/MulticutResults");

  fs::create_directories(mRoot / "seq/MulticutResults/qarn");
  writeFile(mRoot / "seq/MulticutResults/qarn0.5000008", "a file where the segment results should be");
  EXPECT_EQ(run({"seq/clip.zsq", "0", "3", "8", "0.5"}), 1);
  EXPECT_NE(mErr.find("Cannot create the directory seq/MulticutResults/qarn0.5000008"), std::string::npos)
      << mErr;
}

TEST_F(StartUp, UnusableFirstFrameStopsTheRun) {
  fs::remove(mRoot / "seq/f1.ppm");
  EXPECT_EQ(run({"seq/clip.zsq", "1", "2", "8", "0.5"}), 1);
  EXPECT_NE(mErr.find("File not found: seq/f1.ppm"), std::string::npos) << mErr;

  writeFile(mRoot / "seq/f1.ppm", "P5\n6 4\n255\n" + std::string(24, 'a'));
  EXPECT_EQ(run({"seq/clip.zsq", "1", "2", "8", "0.5"}), 1);
  EXPECT_NE(mErr.find("seq/f1.ppm has 1 plane(s)"), std::string::npos) << mErr;

  writeFile(mRoot / "seq/f1.ppm", "P6\n6 4\n255\n" + std::string(20, 'a'));
  EXPECT_EQ(run({"seq/clip.zsq", "1", "2", "8", "0.5"}), 1);
  EXPECT_NE(mErr.find("Exception EInvalidFileFormat"), std::string::npos) << mErr;
}

// Every path under mRoot, relative to it, except the fixture's frame f1.
std::vector<std::string> treeWithoutF1(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Lexically: a link that leads to itself has no canonical path.
    const std::string path = entry.path().lexically_relative(root).string();
    if (path != "seq/f1.ppm") paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A frame the reader refuses is named with what was expected, ends the run
// with 1 and leaves no more behind than a missing frame does.
TEST_F(StartUp, RefusedFrameIsNamedAndLeavesWhatAMissingFrameLeaves) {
  fs::remove(mRoot / "seq/f1.ppm");
  ASSERT_EQ(run({"seq/clip.zsq", "1", "2", "8", "0.5"}), 1);
  const std::vector<std::string> missing = treeWithoutF1(mRoot);
  const std::string unreadable = "Cannot read image seq/f1.ppm: it cannot be read: ";
  const struct {
    const char* what;
    std::string bytes;  // of seq/f1.ppm; empty: a directory instead, or a link to `link`
    const char* link;
    std::string expected;
    bool formatError;  // the reader's format error follows its line
  } cases[] = {
      {"16-bit PPM", "P6\n6 4\n65535\n" + std::string(144, 'a'), nullptr, "expected an 8-bit binary PPM", true},
      {"16-bit PPM of 256 levels", "P6\n6 4\n256\n" + std::string(144, 'a'), nullptr, "expected an 8-bit binary PPM",
       true},
      {"ASCII PPM", "P3\n6 4\n255\n" + std::string(72, '0'), nullptr, "expected an 8-bit binary PPM", true},
      {"PNG", "\x89PNG\r\n\x1a\n" + std::string(64, 'a'), nullptr, "expected an 8-bit binary PPM", true},
      {"directory", "", nullptr, "not a regular file", true},
      // Width x height x planes does not fit 64 bits.
      {"largest sizes", "P6\n2147483647 2147483647\n255\n" + std::string(72, 'a'), nullptr,
       "the image has more samples than an array can hold", true},
      // There, but it cannot be read: the reason alone, once.
      {"link that leads to itself", "", "f1.ppm", unreadable + "Too many levels of symbolic links\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "seq/MulticutResults");
    fs::remove_all(mRoot / "seq/f1.ppm");
    if (c.link != nullptr)
      fs::create_symlink(c.link, mRoot / "seq/f1.ppm");
    else if (c.bytes.empty())
      fs::create_directory(mRoot / "seq/f1.ppm");
    else
      writeFile(mRoot / "seq/f1.ppm", c.bytes);
    EXPECT_EQ(run({"seq/clip.zsq", "1", "2", "8", "0.5"}), 1);
    if (c.formatError) {
      EXPECT_EQ(mErr.find("Cannot read image seq/f1.ppm: "), 0u) << mErr;
      EXPECT_NE(mErr.find(c.expected), std::string::npos) << mErr;
      EXPECT_NE(mErr.find("Exception EInvalidFileFormat"), std::string::npos) << mErr;
    } else {
      EXPECT_EQ(mErr, c.expected);
    }
    EXPECT_EQ(treeWithoutF1(mRoot), missing);
  }
}

// A frame list is read as the stored files are: only a regular file,
// never waited on, no further than 16 MiB, with names that can be paths.
// Anything else is refused by name with 255, before anything is created
// and without taking memory for what the file holds.
TEST_F(StartUp, FrameListsThatAreNotSaneTextFilesAreRefused) {
  const fs::path list = mRoot / "seq/list.zsq", fifo = mRoot / "seq/fifo";
  const std::string start = "3 0\nf0.ppm\nf1.ppm\n";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string said;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(list.c_str(), 0600), 0); },
       "Cannot open the frame list seq/list.zsq: it is not a regular file"},
      {"link to a FIFO", [&] { fs::create_symlink("fifo", list); },
       "Cannot open the frame list seq/list.zsq: it is not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", list); },
       "Cannot open the frame list seq/list.zsq: it is not a regular file"},
      {"directory", [&] { fs::create_directory(list); },
       "Cannot open the frame list seq/list.zsq: it is not a regular file"},
      // The third name would be a gigabyte of NUL bytes (sparse: nothing
      // on disk).
      {"a valid start, then a gigabyte of NUL bytes",
       [&] {
         writeFile(list, start);
         fs::resize_file(list, std::uintmax_t(1) << 30);
       },
       "The frame list seq/list.zsq cannot be used: it is larger than 16777216 bytes"},
      {"blank lines, then names that end after the 16 MiB-th byte",
       [&] {
         const std::string names = start + "f2.ppm";
         writeFile(list, std::string((16 << 20) - names.size() + 1, '\n') + names);
       },
       "The frame list seq/list.zsq cannot be used: it is larger than 16777216 bytes"},
      {"names that end with the 16 MiB-th byte, one more name after them",
       [&] {
         const std::string names = "4 0\nf0.ppm\nf1.ppm\nf2.ppm";
         writeFile(list, std::string((16 << 20) - names.size(), '\n') + names + "\nf3.ppm\n");
       },
       "The frame list seq/list.zsq cannot be used: it is larger than 16777216 bytes"},
      {"a name of 4096 bytes", [&] { writeFile(list, start + std::string(4096, 'n') + "\n"); },
       "The frame list seq/list.zsq names a frame of more than 4095 bytes (name 3)"},
      {"a NUL byte in a name", [&] { writeFile(list, start + std::string("f2.ppm\0.ppm\n", 13)); },
       "The frame list seq/list.zsq names a frame with a NUL byte in it (name 3)"},
  };
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(list);
    c.make();
    HangGuard guard(c.what == std::string("FIFO") ? list.string() : fifo.string());
    long long peak = 0;
    EXPECT_EQ(run({"seq/list.zsq", "0", "2", "8", "0.5"}, peak), 255);
    EXPECT_LT(peak, 256LL << 20);
    EXPECT_EQ(mErr, c.said + "\n");
    EXPECT_EQ(guard.released(), 0) << "the run waited for a writer of the FIFO";
    EXPECT_FALSE(fs::exists(mRoot / "seq/MulticutResults"));
  }
}

// The bounds are the last sane sizes: a name of 4095 bytes (outside the
// range, never opened), names that end with the list's 16 MiB-th byte, and
// a longer list whose names end before that, since nothing after them is
// read.
TEST_F(StartUp, FrameListsAtTheBoundsAreRead) {
  const fs::path list = mRoot / "seq/list.zsq";
  const std::string start = "3 0\nf0.ppm\nf1.ppm\n";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string third;  // the third name, as listed
  } cases[] = {
      {"a name of 4095 bytes", [&] { writeFile(list, start + std::string(4095, 'n')); }, std::string(4095, 'n')},
      {"blank lines, then names that end with the 16 MiB-th byte",
       [&] {
         const std::string names = start + "f2.ppm";
         writeFile(list, std::string((16 << 20) - names.size(), '\n') + names);
       },
       "f2.ppm"},
      {"names that end with the 16 MiB-th byte, then the usual line end and more",
       [&] {
         const std::string names = start + "f2.ppm";
         writeFile(list, std::string((16 << 20) - names.size(), '\n') + names + "\nf3.ppm\n");
       },
       "f2.ppm"},
      {"a gigabyte after the names",
       [&] {
         writeFile(list, start + "f2.ppm\n");
         fs::resize_file(list, std::uintmax_t(1) << 30);
       },
       "f2.ppm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(list);
    c.make();
    mInputDir = "seq/";
    mStartFrame = 0;
    mSequenceLength = 2;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(readFrameList(list.string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(mInput.size(), 3);
    EXPECT_EQ(mInput(1), "seq/f1.ppm");
    EXPECT_TRUE(mInput(2) == "seq/" + c.third);
  }
  mInputDir.clear();
  mInput.setSize(0);
  EXPECT_EQ(run({"seq/list.zsq", "0", "1", "8", "0.5"}), 0) << mErr;
}

// Names in the list that begin with '/' are used as they stand; the others
// are relative to the list's directory.
TEST_F(StartUp, AbsoluteFrameNamesAreUsedAsTheyStand) {
  const std::string seq = fs::absolute(mRoot / "seq").string();
  writeFile(mRoot / "seq/mixed.zsq", "3 0\n" + seq + "/f0.ppm\nf1.ppm\n" + seq + "/f2.ppm\n");
  CTensor<float> zero(6, 4, 2, 0.0f);
  fs::create_directories(mRoot / "seq/MulticutResults/qarn");
  for (const char* name : {"ForwardFlow000.flo", "BackwardFlow000.flo", "ForwardFlow001.flo", "BackwardFlow001.flo"})
    COpticFlow::writeMiddlebury(zero, (mRoot / "seq/MulticutResults/qarn" / name).c_str());
  EXPECT_EQ(run({"seq/mixed.zsq", "0", "3", "8", "0.5"}), 0) << mErr;
  EXPECT_TRUE(fs::exists(mRoot / "seq/MulticutResults/qarn0.5000008/Segments002.ppm"));

  mInputDir = "seq/";
  mStartFrame = 0;
  mSequenceLength = 1;
  testing::internal::CaptureStderr();
  const bool read = readFrameList((mRoot / "seq/mixed.zsq").string());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  ASSERT_EQ(mInput.size(), 3);
  EXPECT_EQ(mInput(0), seq + "/f0.ppm");
  EXPECT_EQ(mInput(1), "seq/f1.ppm");
  EXPECT_EQ(mInput(2), seq + "/f2.ppm");
  EXPECT_EQ(listedFrameName(0), seq + "/f0.ppm");
  EXPECT_EQ(listedFrameName(1), "f1.ppm");
  mInputDir.clear();
  mInput.setSize(0);
}

// A run removes the temporaries that runs which have ended left in its
// result directories, with a line in the status log, and keeps those of
// running processes.
TEST_F(StartUp, TemporariesOfEndedRunsAreRemoved) {
  const fs::path qarn = mRoot / "seq/MulticutResults/qarn", segments = mRoot / "seq/MulticutResults/qarn0.5000008";
  fs::create_directories(qarn);
  fs::create_directories(segments);
  const std::string ended = ownPlace() + "-" + std::to_string(endedProcess());
  const std::string live = ownPlace() + "-" + std::to_string(getpid()) + "-" + std::to_string(ownStartTime());
  const struct {
    fs::path file;
    bool removed;
  } cases[] = {
      {qarn / ("ForwardFlow000.flo.motionseg-" + ended + "-99-0.tmp"), true},
      {qarn / ("FlowRecord000.txt.motionseg-" + ended + "-99-3.tmp"), true},
      {segments / ("Segments001.ppm.motionseg-" + ended + "-99-1.tmp"), true},
      {qarn / ("BackwardFlow000.flo.motionseg-" + live + "-0.tmp"), false},
      {segments / ("Tracks1.dat.motionseg-" + live + "-4.tmp"), false},
      {qarn / "ForwardFlow000.flo.Ab3xYz", false},
  };
  for (const auto& c : cases) writeFile(c.file, "partial");
  ASSERT_EQ(run({"seq/clip.zsq", "0", "1", "8", "0.5"}), 0) << mErr;
  std::vector<std::string> removedLines;
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
    if (c.removed)
      removedLines.push_back("Removed " + fs::relative(c.file, mRoot).string() +
                             ", a temporary file left by a run that ended early");
  }
  std::vector<std::string> log = linesOf(readFile(qarn / "Status1.txt"));
  ASSERT_GE(log.size(), removedLines.size());
  std::vector<std::string> logged(log.begin(), log.begin() + static_cast<long>(removedLines.size()));
  std::sort(logged.begin(), logged.end());
  std::sort(removedLines.begin(), removedLines.end());
  EXPECT_EQ(logged, removedLines);
}

// A temporary that a run killed while it wrote through a link of the
// user's own left beside the link's target, in a folder no run looks into
// otherwise, is removed by the next run that writes that output through
// the link, with a line in its status log; one of a running process, and
// one of another file there, stay.
TEST_F(StartUp, TemporariesLeftBesideALinksTargetAreRemovedThroughTheLink) {
  const fs::path segments = mRoot / "seq/MulticutResults/qarn0.5000008", store = mRoot / "E2";
  fs::create_directories(segments);
  fs::create_directories(store);
  fs::create_symlink("../../../E2/seg.ppm", segments / "Segments000.ppm");
  const std::string ended = ownPlace() + "-" + std::to_string(endedProcess());
  const std::string live = ownPlace() + "-" + std::to_string(getpid()) + "-" + std::to_string(ownStartTime());
  const std::string leftover = "seg.ppm.motionseg-" + ended + "-99-1.tmp";
  const std::vector<std::string> kept = {"seg.ppm.motionseg-" + live + "-2.tmp",
                                         "other.ppm.motionseg-" + ended + "-99-0.tmp"};
  for (const std::string& name : kept) writeFile(store / name, "partial");
  writeFile(store / leftover, "partial");
  ASSERT_EQ(run({"seq/clip.zsq", "0", "1", "8", "0.5"}), 0) << mErr;
  EXPECT_FALSE(fs::exists(store / leftover));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(store / name)) << name;
  EXPECT_TRUE(fs::is_symlink(segments / "Segments000.ppm"));
  EXPECT_EQ(readFile(store / "seg.ppm").substr(0, 3), "P6 ");
  const std::vector<std::string> log = linesOf(readFile(mRoot / "seq/MulticutResults/qarn/Status1.txt"));
  const std::string line = "Removed seq/MulticutResults/qarn0.5000008/../../../E2/" + leftover +
                           ", a temporary file left by a run that ended early";
  EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << readFile(mRoot / "seq/MulticutResults/qarn/Status1.txt");
}

TEST(StartUpNames, FrameListPathsAndResultNames) {
  EXPECT_EQ(directoryOf("data/seq/clip.part.zsq"), "data/seq/");
  EXPECT_EQ(frameListStem("data/seq/clip.part.zsq"), "clip");
  EXPECT_EQ(directoryOf("clip.zsq"), "");
  EXPECT_EQ(frameListStem("clip.zsq"), "clip");
  EXPECT_EQ(directoryOf("/abs/a.b/clip.zsq"), "/abs/a.b/");
  EXPECT_EQ(frameListStem("/abs/a.b/clip.zsq"), "clip");
  EXPECT_EQ(formatText("/qarn%f%d", static_cast<double>(0.5f), 8), "/qarn0.5000008");
  EXPECT_EQ(formatText("/qarn%f%d", static_cast<double>(0.25f), 4), "/qarn0.2500004");
  // The prior is used as a float: 0.1 shows its float value.
  EXPECT_EQ(formatText("/qarn%f%d", static_cast<double>(0.1f), 8), "/qarn0.1000008");
  EXPECT_EQ(formatText("Status%d.txt", 10), "Status10.txt");
  std::string longName(5000, 'x');
  EXPECT_EQ(formatText("%s/%03d", longName.c_str(), 7), longName + "/007");

  testing::internal::CaptureStdout();
  EXPECT_TRUE(checkFrameListExtension("seq/clip.zsq"));
  EXPECT_TRUE(checkFrameListExtension("seq/clip.part.ZSQ"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(StartUpNames, ParsedArgumentValues) {
  int value = -5;
  EXPECT_TRUE(parseIntArgument("+7", "x", 1, value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(parseIntArgument("2147483647", "x", 0, value));
  EXPECT_EQ(value, 2147483647);
  float prior = 0.0f;
  EXPECT_TRUE(parseProbabilityArgument("0.3", "p", prior));
  EXPECT_EQ(prior, 0.3f);
  EXPECT_TRUE(parseProbabilityArgument("5e-1", "p", prior));
  EXPECT_EQ(prior, 0.5f);
}

TEST(StartUpFrames, FramesMustBeColourAndOfTheFirstFramesSize) {
  const fs::path dir = freshTestDirectory("StartUpFrames");
  CTensor<float>(5, 3, 3, 1.0f).writeToPPM((dir / "a.ppm").c_str());
  CTensor<float>(5, 4, 3, 1.0f).writeToPPM((dir / "b.ppm").c_str());
  mInput.setSize(2);
  mInput(0) = (dir / "a.ppm").string();
  mInput(1) = (dir / "b.ppm").string();
  mXSize = mYSize = 0;
  CTensor<float> frame;
  readFrame(1, frame);
  EXPECT_EQ(frame.ySize(), 4);
  mXSize = 5;
  mYSize = 3;
  readFrame(0, frame);
  EXPECT_EQ(frame.ySize(), 3);
  EXPECT_THROW(readFrame(1, frame), std::runtime_error);
  mXSize = mYSize = 0;
  mInput.setSize(0);
  fs::remove_all(dir);
}

// A frame of another size than the first names the first frame too, which
// may be the odd one out, and is refused on its header: its samples are not
// read (a header alone, announcing a huge image, gives the same message as
// a whole frame) and the tensor keeps the frame it held. A frame read with
// its digest gets that of the file's bytes, under the name the list gives
// it.
TEST(StartUpFrames, SizeMismatchNamesTheFirstFrameAndDigestsAreOfTheFile) {
  const fs::path dir = freshTestDirectory("StartUpFrames");
  CTensor<float>(5, 1, 3, 1.0f).writeToPPM((dir / "a.ppm").c_str());
  CTensor<float>(5, 4, 3, 1.0f).writeToPPM((dir / "b.ppm").c_str());
  writeFile(dir / "c.ppm", "P6\n26000 26000\n255\n");
  mInputDir = dir.string() + "/";
  mInput.setSize(3);
  mInput(0) = mInputDir + "a.ppm";
  mInput(1) = mInputDir + "b.ppm";
  mInput(2) = mInputDir + "c.ppm";
  mStartFrame = 0;
  mXSize = mYSize = 0;
  CTensor<float> frame;
  CFileDigest digest;
  readFrame(0, frame, &digest);
  EXPECT_EQ(digest.name, "a.ppm");
  const std::string bytes = readFile(dir / "a.ppm");
  EXPECT_EQ(digest.bytes, bytes.size());
  EXPECT_EQ(digest.hash, XXH3_64bits(bytes.data(), bytes.size()));
  mXSize = frame.xSize();
  mYSize = frame.ySize();
  const struct {
    int index;
    const char* size;
  } cases[] = {{1, "5 x 4"}, {2, "26000 x 26000"}};
  for (const auto& c : cases) {
    for (bool withDigest : {false, true}) {
      SCOPED_TRACE(testing::Message() << mInput(c.index) << (withDigest ? " with its digest" : ""));
      try {
        readFrame(c.index, frame, withDigest ? &digest : nullptr);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "The frame " + mInput(c.index) + " is " + c.size +
                                                 " pixels, but the first frame, " + mInput(0) + ", is 5 x 1");
      }
      EXPECT_EQ(frame.xSize(), 5);
      EXPECT_EQ(frame.ySize(), 1);
    }
  }
  mXSize = mYSize = 0;
  mInput.setSize(0);
  mInputDir.clear();
  fs::remove_all(dir);
}

TEST(ColorCode, RampRows) {
  buildColorCode();
  ASSERT_EQ(mColorCode.xSize(), 3);
  ASSERT_EQ(mColorCode.ySize(), 15000);
  const struct {
    int row;
    float r, g, b;
  } cases[] = {{0, 0, 0, 255},      {100, 0, 100, 255},   {255, 0, 255, 255},   {256, 0, 255, 255},
               {300, 0, 255, 211},  {511, 0, 255, 0},     {512, 0, 255, 0},     {600, 88, 255, 0},
               {767, 255, 255, 0},  {768, 255, 255, 0},   {1000, 255, 23, 0},   {1023, 255, 0, 0},
               {1024, 255, 0, 0},   {1100, 255, 0, 76},   {1279, 255, 0, 255},  {1280, 255, 0, 255},
               {14999, 255, 0, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(mColorCode(0, c.row), c.r);
    EXPECT_EQ(mColorCode(1, c.row), c.g);
    EXPECT_EQ(mColorCode(2, c.row), c.b);
  }
}

}  // namespace start_up_test
