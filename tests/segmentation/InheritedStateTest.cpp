// What a run inherits from whoever starts it: standard descriptors that
// are closed, a file-size limit, a data limit below the program's own, a
// descriptor limit that runs out while temporaries are named, and a memory
// limit the run cannot keep within. Each is set in a child of the test
// just before it becomes the program, never taken from this machine.
#include "numeric/FileRule.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"
#include "tests/Processes.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace inherited_state_test {

// The sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer
// together) sets no data limit, cannot run under an address-space limit (its
// shadow memory takes terabytes), and its checks need descriptors of their
// own: with none free, a type check reports a valid object as invalid.
#if defined(__SANITIZE_ADDRESS__)
#define INHERITED_STATE_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INHERITED_STATE_SANITIZERS 1
#endif
#endif

#if defined(INHERITED_STATE_SANITIZERS)
const bool kSanitizers = true;
#else
const bool kSanitizers = false;
#endif

const std::string kWaiting = "Waiting for the lock on MulticutResults/qarn/FlowFiles.lock, held by another run";
const std::string kGot = "Got the lock on MulticutResults/qarn/FlowFiles.lock";

// What the program is handed besides its arguments.
struct Inherited {
  std::vector<int> closed;                     // of 0, 1 and 2
  std::vector<std::pair<int, rlimit>> limits;  // resource, limit
};

// A run of the built program, started from a directory with descriptors
// 0 to 2 only: stdin on /dev/null, stdout on a file, stderr on a pipe (a
// file-size limit does not cut a pipe short). SIGPIPE and SIGXFSZ start at
// their default, whatever this process does with them.
struct StartedRun {
  pid_t pid = -1;
  fs::path out;
  std::unique_ptr<OutputPipe> err;
};

StartedRun startRun(const fs::path& directory, const std::vector<std::string>& arguments, const Inherited& inherited) {
  StartedRun run;
  run.out = directory / "stdout.txt";
  run.err = std::make_unique<OutputPipe>();
  const int outFd = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Prepared before the fork: the child only calls what is safe there.
  std::vector<char*> argv = {const_cast<char*>(MOTIONSEG_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  run.pid = fork();
  if (run.pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || null < 0 || dup2(null, 0) != 0 || dup2(outFd, 1) != 1 || dup2(run.err->writingEnd(), 2) != 2)
      _exit(127);
    // Nothing of this process's own: a descriptor limit counts from 3.
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 65536; fd++) close(fd);
    for (int fd : inherited.closed) close(fd);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    for (const auto& limit : inherited.limits)
      if (setrlimit(limit.first, &limit.second) != 0) _exit(126);
    execv(MOTIONSEG_BINARY, argv.data());
    _exit(127);
  }
  if (outFd >= 0) close(outFd);
  run.err->closeWritingEnd();
  return run;
}

// Every file and directory under root but the status logs (compared on
// their own), relative to it, with its bytes.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().rfind("Status", 0) != 0)
      entries.emplace_back(fs::relative(entry.path(), root).string(),
                           entry.is_directory() ? "(a directory)" : readFile(entry.path()));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The names of the entries that are in only one of two snapshots, or in
// both with other bytes: what a failure shows instead of the bytes.
std::vector<std::string> differences(const std::vector<std::pair<std::string, std::string>>& a,
                                     const std::vector<std::pair<std::string, std::string>>& b) {
  std::vector<std::pair<std::string, std::string>> onlyOne;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOne));
  std::vector<std::string> names;
  for (const auto& entry : onlyOne) names.push_back(entry.first);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The names of the temporaries (".motionseg-") under root.
std::vector<std::string> temporaries(const fs::path& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().find(".motionseg-") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// Three frames of 64 x 48 pixels, run whole from mRoot with step 4 (flow
// files of 24588 bytes, segment images of 9229).
class InheritedStateTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    writeClip(3, 64, 48, movingNoise(2, 1));
  }

  StartedRun start(const Inherited& inherited) { return startRun(mRoot, kArguments, inherited); }

  // Its exit status (-1000 when it did not exit, killed by a signal say);
  // its output in mOut and mErr.
  int finish(StartedRun& run) {
    mErr = run.err->readToEnd();
    const int status = waitForExit(run.pid);
    mOut = readFile(run.out);
    fs::remove(run.out);
    return status;
  }

  int runWith(const Inherited& inherited) {
    StartedRun run = start(inherited);
    return finish(run);
  }

  // An ordinary run's outputs, standard output and status log; the results
  // are removed afterwards.
  void runOrdinarily() {
    ASSERT_EQ(runWith({}), 0) << mErr;
    ASSERT_EQ(mErr, "");
    mOrdinary = snapshot(mRoot / "MulticutResults");
    mOrdinaryOut = mOut;
    mOrdinaryLog = statusLog();
    ASSERT_FALSE(mOrdinaryLog.empty());
    fs::remove_all(mRoot / "MulticutResults");
  }

  // The bytes of the ordinary run's file at name (relative to
  // MulticutResults); empty when it has none.
  std::string ordinaryFile(const std::string& name) const {
    for (const auto& entry : mOrdinary)
      if (entry.first == name) return entry.second;
    return "";
  }

  const std::vector<std::string> kArguments = {"clip.zsq", "0", "3", "4", "0.5"};
  std::vector<std::pair<std::string, std::string>> mOrdinary;
  std::string mOrdinaryOut;
  std::vector<std::string> mOrdinaryLog;
};

// Standard descriptors closed by the caller (`>&-`, `2>&-`, `<&- 2>&-`),
// while another process holds the folder's lock, so that the run waits and
// says so: no file of the run takes descriptor 0, 1 or 2. The log holds
// only its lines, the lock file stays empty, the outputs are the bytes of
// an ordinary run, and what stdout and stderr still have goes there.
TEST_F(InheritedStateTest, ClosedStandardDescriptorsGetNoFileOfTheRun) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  runOrdinarily();
  std::vector<std::string> expectedLog = mOrdinaryLog;
  expectedLog.insert(expectedLog.begin() + 1, {kWaiting, kGot});
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string what = "closed:";
    for (int fd : closed) what += " " + std::to_string(fd);
    SCOPED_TRACE(what);
    const bool outClosed = std::count(closed.begin(), closed.end(), 1) > 0;
    const bool errClosed = std::count(closed.begin(), closed.end(), 2) > 0;
    fs::remove_all(mRoot / "MulticutResults");
    fs::create_directories(mResults);
    LockHold hold(mResults + "FlowFiles.lock", LOCK_EX);
    StartedRun run = start({closed, {}});
    const bool waited = waitsForALock(run.pid);
    // While the run holds its log and the lock file open, what its closed
    // descriptors lead to.
    std::vector<std::string> onClosed;
    for (int fd : closed) {
      std::error_code error;
      onClosed.push_back(fs::read_symlink("/proc/" + std::to_string(run.pid) + "/fd/" + std::to_string(fd), error));
    }
    hold.release();
    ASSERT_EQ(finish(run), 0) << mErr;
    EXPECT_TRUE(waited);
    EXPECT_EQ(onClosed, std::vector<std::string>(closed.size(), "/dev/null"));
    EXPECT_EQ(fs::file_size(mResults + "FlowFiles.lock"), 0u);
    // The timing lines differ from run to run.
    std::vector<std::string> log = statusLog();
    if (!log.empty() && log.back().rfind("Computation time: ", 0) == 0) log.back() = expectedLog.back();
    EXPECT_EQ(log, expectedLog);
    EXPECT_EQ(differences(snapshot(mRoot / "MulticutResults"), mOrdinary), std::vector<std::string>{});
    EXPECT_EQ(mOut, outClosed ? "" : mOrdinaryOut);
    EXPECT_EQ(mErr, errClosed ? "" : kWaiting + "\n" + kGot + "\n");
  }
}

// A file-size limit (`ulimit -f`) does not end the run: a write past it
// fails with "File too large", and the output is named on stderr as any
// other that cannot be written; the others are written, no temporary is
// left and the run exits with 1. Under 20000 bytes the flow files cannot
// be written, under 0 bytes nothing can, the status log's lines neither.
TEST_F(InheritedStateTest, FileSizeLimitFailsTheWritesPastIt) {
  runOrdinarily();
  const std::string tooLarge = std::strerror(EFBIG);
  const std::vector<std::string> flowFiles = {"ForwardFlow000.flo", "BackwardFlow000.flo", "ForwardFlow001.flo",
                                              "BackwardFlow001.flo"};
  const std::vector<std::string> segmentFiles = {"Tracks3.dat", "Segments000.ppm", "Segments001.ppm",
                                                 "Segments002.ppm"};
  const struct {
    const char* what;
    rlim_t bytes;
    std::vector<std::string> named;    // on stderr, each with the reason when it is given
    std::vector<std::string> written;  // the bytes of the ordinary run
  } cases[] = {
      {"20000 bytes",
       20000,
       {"Could not write the flow file MulticutResults/qarn/ForwardFlow000.flo: " + tooLarge,
        "Could not write the flow file MulticutResults/qarn/BackwardFlow000.flo: " + tooLarge,
        "Could not write the flow file MulticutResults/qarn/ForwardFlow001.flo: " + tooLarge,
        "Could not write the flow file MulticutResults/qarn/BackwardFlow001.flo: " + tooLarge},
       {"qarn/FlowRecord000.txt", "qarn/FlowRecord001.txt", "qarn0.5000004/Tracks3.dat",
        "qarn0.5000004/Segments000.ppm", "qarn0.5000004/Segments001.ppm", "qarn0.5000004/Segments002.ppm"}},
      {"0 bytes",
       0,
       {"Could not write the flow record MulticutResults/qarn/FlowRecord000.txt: " + tooLarge,
        "Could not write the flow record MulticutResults/qarn/FlowRecord001.txt: " + tooLarge,
        "MulticutResults/qarn0.5000004/Tracks3.dat", "MulticutResults/qarn0.5000004/Segments000.ppm",
        "MulticutResults/qarn0.5000004/Segments001.ppm", "MulticutResults/qarn0.5000004/Segments002.ppm",
        "Could not write the status log MulticutResults/qarn/Status3.txt: " + tooLarge +
            "; lines are missing from it"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    const rlimit limit = {c.bytes, c.bytes};
    EXPECT_EQ(runWith({{}, {{RLIMIT_FSIZE, limit}}}), 1) << "killed by SIGXFSZ gives -1000: " << mErr;
    for (const std::string& message : c.named) EXPECT_NE(mErr.find(message), std::string::npos) << message << "\n" << mErr;
    EXPECT_EQ(temporaries(mRoot / "MulticutResults"), std::vector<std::string>{});
    for (const std::string& name : c.written)
      EXPECT_TRUE(readFile(mRoot / "MulticutResults" / name) == ordinaryFile(name)) << name << " is not the ordinary run's";
    for (const std::string& name : flowFiles) EXPECT_FALSE(fs::exists(mResults + name)) << name;
    if (c.written.empty()) {
      for (const std::string& name : segmentFiles)
        EXPECT_FALSE(fs::exists(mRoot / "MulticutResults/qarn0.5000004" / name)) << name;
      EXPECT_EQ(readFile(mResults + "Status3.txt"), "");
    } else {
      // The log takes every line but the timing line, which a failed run
      // does not write.
      std::vector<std::string> expected = mOrdinaryLog;
      expected.pop_back();
      EXPECT_EQ(statusLog(), expected);
    }
  }
}

// The "Max data size" soft and hard limits of a running process, as the
// kernel lists them ("unlimited" is RLIM_INFINITY).
bool dataLimits(pid_t pid, rlim_t& soft, rlim_t& hard) {
  for (const std::string& line : linesOf(readFile("/proc/" + std::to_string(pid) + "/limits"))) {
    if (line.rfind("Max data size", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max data size")));
    std::string values[2];
    if (!(fields >> values[0] >> values[1])) return false;
    rlim_t* targets[2] = {&soft, &hard};
    for (int i = 0; i < 2; i++) *targets[i] = values[i] == "unlimited" ? RLIM_INFINITY : std::stoull(values[i]);
    return true;
  }
  return false;
}

// The program's data limit, 6,000,000,000 bytes soft and 7,000,000,000
// hard, is a ceiling: a limit above it is lowered, one below it (`ulimit
// -S -d 20000`, a lower hard limit) stays as the caller set it, and the
// soft limit never exceeds the hard one. Read while the run waits for the
// folder's lock, after its start.
TEST_F(InheritedStateTest, DataLimitIsACeiling) {
  if (kSanitizers) GTEST_SKIP() << "the sanitizer build sets no data limit (its shadow memory counts as data)";
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  const rlim_t inf = RLIM_INFINITY;
  const struct {
    const char* what;
    rlimit given;
    rlim_t soft, hard;  // while the run works
  } cases[] = {
      {"unlimited", {inf, inf}, 6000000000ULL, 7000000000ULL},
      {"above both", {8000000000ULL, 9000000000ULL}, 6000000000ULL, 7000000000ULL},
      {"a lower soft limit", {20000ULL * 1024, inf}, 20000ULL * 1024, 7000000000ULL},
      {"lower soft and hard limits", {1000000000ULL, 3000000000ULL}, 1000000000ULL, 3000000000ULL},
      {"a hard limit between the two", {6500000000ULL, 6500000000ULL}, 6000000000ULL, 6500000000ULL},
  };
  std::vector<std::string> notSet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    fs::create_directories(mResults);
    LockHold hold(mResults + "FlowFiles.lock", LOCK_EX);
    StartedRun run = start({{}, {{RLIMIT_DATA, c.given}}});
    rlim_t soft = 0, hard = 0;
    const bool read = waitsForALock(run.pid) && dataLimits(run.pid, soft, hard);
    hold.release();
    const int status = finish(run);
    // Only a privileged process may raise its hard limit to set the row's.
    if (status == 126 && !read) {
      notSet.push_back(c.what);
      continue;
    }
    EXPECT_EQ(status, 0) << mErr;
    ASSERT_TRUE(read);
    EXPECT_EQ(soft, c.soft);
    EXPECT_EQ(hard, c.hard);
  }
  if (!notSet.empty()) GTEST_SKIP() << notSet.size() << " rows need a hard data limit above this process's";
}

// The place, process and start time of a temporary's name, up to its
// serial: "<machine>-<pid namespace>-<pid>-<start>".
std::string namedProcess(const std::string& name) {
  const std::size_t mark = name.rfind(".motionseg-");
  if (mark == std::string::npos) return "";
  const std::string fields = name.substr(mark + std::strlen(".motionseg-"));
  const std::size_t serial = fields.rfind('-');
  return serial == std::string::npos ? "" : fields.substr(0, serial);
}

// The start time of a running process, field 22 of its /proc/<pid>/stat.
std::string startTimeOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; i++) {
  }
  return field;
}

// Descriptors that run out (`ulimit -n 7`: the two result folders the run
// holds, the log and the lock take the last four while a pair is stored)
// fail the writes that need one, named
// with the reason, and every temporary the run names meanwhile or later
// carries the run's place, id and start time: once the run has ended, the
// next run removes them (here they are put back under the names the run
// gave them, as a run killed while writing would leave them).
TEST_F(InheritedStateTest, TemporariesNamedWhileDescriptorsRunOutAreRemovedByTheNextRun) {
  if (kSanitizers) GTEST_SKIP() << "the sanitizers' checks fail without descriptors of their own";
  ASSERT_NE(ownPlace(), "");
  const fs::path segments = mRoot / "MulticutResults/qarn0.5000004";
  fs::create_directories(mResults);
  fs::create_directories(segments);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, mResults.c_str(), IN_CREATE), 0);
  ASSERT_GE(inotify_add_watch(watch, segments.c_str(), IN_CREATE), 0);
  const rlimit seven = {7, 7};
  StartedRun limited = start({{}, {{RLIMIT_NOFILE, seven}}});
  // Read while the process is there; the program keeps the fork's start.
  const std::string expected = ownPlace() + "-" + std::to_string(limited.pid) + "-" + startTimeOf(limited.pid);
  EXPECT_EQ(finish(limited), 1) << mErr;
  const std::string tooMany = std::strerror(EMFILE);
  for (const char* record : {"FlowRecord000.txt", "FlowRecord001.txt"})
    EXPECT_NE(mErr.find("Could not write the flow record MulticutResults/qarn/" + std::string(record) + ": " + tooMany),
              std::string::npos)
        << mErr;
  std::vector<fs::path> named;
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t got; (got = read(watch, buffer, sizeof(buffer))) > 0;)
    for (char* at = buffer; at < buffer + got;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      if (name.find(".motionseg-") != std::string::npos) {
        EXPECT_EQ(namedProcess(name), expected) << name;
        named.push_back((name.rfind("Segments", 0) == 0 || name.rfind("Tracks", 0) == 0 ? segments : fs::path(mResults)) /
                        name);
      }
      at += sizeof(inotify_event) + event->len;
    }
  close(watch);
  // The segment images and the result file are written once the lock has
  // been released.
  ASSERT_EQ(named.size(), 4u);
  EXPECT_EQ(temporaries(mRoot / "MulticutResults"), std::vector<std::string>{});
  for (const fs::path& name : named) writeFile(name, "partial");

  ASSERT_EQ(run(kArguments), 0) << mErr;
  std::vector<std::string> removed, expectedRemoved;
  for (const std::string& line : statusLog())
    if (line.rfind("Removed ", 0) == 0) removed.push_back(line);
  for (const fs::path& name : named)
    expectedRemoved.push_back("Removed " + fs::relative(name, mRoot).string() +
                              ", a temporary file left by a run that ended early");
  std::sort(removed.begin(), removed.end());
  std::sort(expectedRemoved.begin(), expectedRemoved.end());
  EXPECT_EQ(removed, expectedRemoved);
  EXPECT_EQ(temporaries(mRoot / "MulticutResults"), std::vector<std::string>{});
}

// Two frames of 1024 x 768 pixels, whose flow takes some 370 MB, run under
// an address-space limit (`ulimit -v`) of 192 MB: the run ends with 1,
// saying on stderr and in its status log that it ran out of memory and in
// which step, the one its log announced last, and leaves no file of the
// pair, whole or in part. Also when the log cannot be opened.
TEST_F(InheritedStateTest, OutOfMemoryNamesTheStep) {
  if (kSanitizers) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit (it maps terabytes)";
  writeClip(2, 1024, 768, movingNoise(3, 1));
  const std::string message = "The run ran out of memory in the step \"Compute optical flow. Frame0\"";
  const rlimit limit = {192ULL << 20, 192ULL << 20};
  const std::vector<std::string> arguments = {"clip.zsq", "0", "2", "4", "0.5"};
  const struct {
    const char* what;
    bool logBlocked;  // a directory in the status log's place
  } cases[] = {{"with its status log", false}, {"without a status log", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    fs::create_directories(mResults);
    const fs::path log = mResults + "Status2.txt";
    if (c.logBlocked) fs::create_directory(log);
    StartedRun run = startRun(mRoot, arguments, {{}, {{RLIMIT_AS, limit}}});
    EXPECT_EQ(finish(run), 1) << mErr;
    if (c.logBlocked) {
      EXPECT_EQ(mErr, "Cannot open the status log MulticutResults/qarn/Status2.txt: it is not a regular file\n" +
                          message + "\n");
      EXPECT_TRUE(fs::is_directory(log));
    } else {
      EXPECT_EQ(mErr, message + "\n");
      EXPECT_EQ(linesOf(readFile(log)),
                (std::vector<std::string>{"Tracks are being computed...", "Compute optical flow. Frame0", message}));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot / "MulticutResults"))
      left.push_back(fs::relative(entry.path(), mRoot / "MulticutResults").string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"qarn", "qarn/FlowFiles.lock", "qarn/Status2.txt", "qarn0.5000004"}));
  }
}

// An address-space limit just large enough for the run to make its result
// folders, found by halving to a page: the colour ramp, the first memory
// the run takes after them, finds no room, and the run stops before it
// makes its segment folder. An earlier run's log there, which ends with
// that run's timing line, is emptied all the same: its only line says that
// this run ran out of memory.
TEST_F(InheritedStateTest, OutOfMemoryBeforeTheFirstStepEmptiesAnEarlierLog) {
  if (kSanitizers) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit (it maps terabytes)";
  auto limited = [&](rlim_t bytes) { return runWith({{}, {{RLIMIT_AS, {bytes, bytes}}}}); };
  auto makesFolders = [&](rlim_t bytes) {
    fs::remove_all(mRoot / "MulticutResults");
    limited(bytes);
    return fs::is_directory(mResults);
  };
  const rlim_t page = 4096;
  rlim_t low = 0, high = 16 << 20;  // the folders are made under high, not under low
  while (!makesFolders(high)) {
    low = high;
    high *= 2;
    ASSERT_LE(high, rlim_t{1} << 32) << mErr;
  }
  while (high - low > page) {
    const rlim_t middle = low + (high - low) / (2 * page) * page;
    (makesFolders(middle) ? high : low) = middle;
  }
  fs::remove_all(mRoot / "MulticutResults");
  fs::create_directories(mResults);
  const fs::path log = mResults + "Status3.txt";
  writeFile(log, "Tracks are being computed...\nComputation time: 0.5 seconds\n");
  EXPECT_EQ(limited(high), 1) << mErr;
  const std::string message = "The run ran out of memory before its first step";
  EXPECT_EQ(mErr, message + "\n");
  EXPECT_EQ(linesOf(readFile(log)), std::vector<std::string>{message});
  EXPECT_FALSE(fs::exists(mRoot / "MulticutResults/qarn0.5000004")) << "the run got past the colour ramp";
}

// A log whose own open runs out of memory (here in the check of what is in
// its place) is opened when the run says so: an earlier run's log there is
// emptied, and the message is its only line.
TEST(OutOfMemoryInTheLogsOpen, OpensTheLogToSaySo) {
  const fs::path dir = freshTestDirectory("OutOfMemoryInTheLogsOpen");
  const std::string savedDir = mResultDir;
  const int savedLength = mSequenceLength;
  mResultDir = dir.string() + "/";
  mResultFolder = CFolder(mResultDir);
  mSequenceLength = 3;
  writeFile(dir / "Status3.txt", "Tracks are being computed...\nComputation time: 0.5 seconds\n");
  mStatus.close();
  mStatus.clear();
  // The step the message names, after whatever earlier tests logged (a
  // line begun included); the closed log drops it.
  mStatus << "\nCompute optical flow. Frame0" << std::endl;
  static int opens;
  opens = 0;
  NFileRuleDetail::afterTypeCheck = [](const std::string&) {
    if (opens++ == 0) throw std::bad_alloc();
  };
  testing::internal::CaptureStderr();
  try {
    openStatusLog();
    ADD_FAILURE() << "the open did not run out of memory";
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
  }
  NFileRuleDetail::afterTypeCheck = nullptr;
  const std::string message = "The run ran out of memory in the step \"Compute optical flow. Frame0\"\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
  EXPECT_TRUE(closeStatusLog());
  EXPECT_EQ(readFile(dir / "Status3.txt"), message);
  mResultDir = savedDir;
  mResultFolder = CFolder(mResultDir);
  mSequenceLength = savedLength;
  fs::remove_all(dir);
}

// The message names the last complete line the log was given; a line the
// log had begun (the graph's running edge count) is ended before it.
class OutOfMemoryMessage : public StatusLogTest {};

TEST_F(OutOfMemoryMessage, EndsALineBegunAndNamesTheLastCompleteOne) {
  mStatus << "Compute Graph" << std::endl << "score by length computed..." << std::endl << " 2216 3918" << std::flush;
  testing::internal::CaptureStderr();
  reportOutOfMemory();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The run ran out of memory in the step \"score by length computed...\"\n");
  EXPECT_EQ(statusText(), "Compute Graph\nscore by length computed...\n 2216 3918\nThe run ran out of memory in the "
                          "step \"score by length computed...\"\n");
}

}  // namespace inherited_state_test
