// Fixtures of the tests that run the pipeline's steps or the whole program
// on files of their own: the status log, frames and flow files written in
// code, and runs of the built program.
#ifndef TESTS_SEGMENTATION_RUNSUPPORT_H
#define TESTS_SEGMENTATION_RUNSUPPORT_H

#include "flow/COpticFlow.h"
#include "numeric/CTensor.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"
#include "tests/HashNoise.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// A binary PPM of width x height pixels; sample(x, y, c) is channel c of
// pixel (x, y), 0..255.
inline void writeP6(const std::string& path, int width, int height, const std::function<int(int, int, int)>& sample) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) out.put(static_cast<char>(sample(x, y, c)));
}

// Frames <prefix>0.ppm, <prefix>1.ppm, ... of width x height pixels in dir
// and the frame list dir/<list> naming them; sample(x, y, c, t) is channel c
// of pixel (x, y) in frame t, 0..255.
inline void writeListedClip(const std::filesystem::path& dir, const std::string& list, const std::string& prefix,
                            int frames, int width, int height,
                            const std::function<int(int, int, int, int)>& sample) {
  std::ofstream listFile((dir / list).c_str());
  listFile << frames << " 0\n";
  for (int t = 0; t < frames; t++) {
    const std::string name = prefix + std::to_string(t) + ".ppm";
    listFile << name << "\n";
    writeP6((dir / name).string(), width, height, [&](int x, int y, int c) { return sample(x, y, c, t); });
  }
}

// The sample function of a clip of block noise moving by (dx, dy) pixels
// per frame; salt picks the texture.
inline std::function<int(int, int, int, int)> movingNoise(int dx, int dy, std::uint32_t salt = 0) {
  return [=](int x, int y, int c, int t) { return blockNoise(x - dx * t + 40, y - dy * t + 40, c, salt); };
}

// A flow field given pixel by pixel: sets (u, v) at (x, y).
using FlowField = std::function<void(int x, int y, float& u, float& v)>;

inline FlowField constantFlow(float u, float v) {
  return [u, v](int, int, float& fu, float& fv) {
    fu = u;
    fv = v;
  };
}

inline void writeFlow(const std::string& path, int width, int height, const FlowField& field) {
  CTensor<float> flow(width, height, 2);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) field(x, y, flow(x, y, 0), flow(x, y, 1));
  COpticFlow::writeMiddlebury(flow, path.c_str());
}

// One line of a flow record (the format FlowRecord.h documents) for the
// file at path, worked out with xxHash itself.
inline std::string recordLine(const char* key, const std::string& name, const std::filesystem::path& path) {
  const std::string bytes = readFile(path);
  char line[512];
  std::snprintf(line, sizeof(line), "%s %s %zu %016llx\n", key, name.c_str(), bytes.size(),
                static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
  return line;
}

// The record that describes the flow files of pair index in the directory
// results, computed from the frames of dir listed as first and second.
inline std::string recordOfFiles(const std::filesystem::path& results, int index, const std::filesystem::path& dir,
                                 const std::string& first, const std::string& second) {
  const std::string forward = formatText("ForwardFlow%03d.flo", index);
  const std::string backward = formatText("BackwardFlow%03d.flo", index);
  return recordLine("first", first, dir / first) + recordLine("second", second, dir / second) +
         recordLine("forward", forward, results / forward) + recordLine("backward", backward, results / backward);
}

// The status log mStatus open on a file of this test's own; the deriving
// fixture sets the other globals of its run.
class StatusLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    mLogPath = uniqueTestPath("Status.txt");
    mStatus.close();
    mStatus.clear();
    openStatusLog();
    ASSERT_TRUE(mStatus.is_open());
  }
  void TearDown() override {
    if (mStatus.is_open()) mStatus.close();
    std::filesystem::remove(mLogPath);
  }

  // Opens the log anew, empty, unless it is open.
  void openStatusLog() {
    if (!mStatus.is_open()) mStatus.open(mLogPath.string().c_str());
  }

  // Everything logged since the log was opened; closes it.
  std::string statusText() {
    mStatus.close();
    return readFile(mLogPath);
  }

  std::filesystem::path mLogPath;
};

// One word for the shell, whatever the text holds (quotes included).
inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The built program started in the background from directory with the
// arguments, each passed as it is. Its standard output and error go to the
// files out and err, or nowhere when they are empty, or to the descriptors
// outFd and errFd when they are given (a pipe, say); a file size limit, if
// given, makes its writes fail as on a full disk. It starts with SIGPIPE at
// its default, whatever this process does with it.
inline pid_t startProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                          const std::filesystem::path& out = {}, const std::filesystem::path& err = {},
                          rlim_t fileSizeLimit = RLIM_INFINITY, int outFd = -1, int errFd = -1) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    if (outFd < 0) outFd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errFd < 0) errFd = open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(outFd, 1);
    dup2(errFd, 2);
    signal(SIGPIPE, SIG_DFL);
    if (fileSizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv = {const_cast<char*>(MOTIONSEG_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(MOTIONSEG_BINARY, argv.data());
    _exit(127);
  }
  return child;
}

// The exit status of a child, waiting for it up to five minutes (a busy
// machine and the sanitizers slow a run down many times); one that has not
// ended by then is killed and gives -1000.
inline int waitForExit(pid_t child) {
  int status = 0;
  for (int i = 0; i < 30000; i++) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1000;
}

// True when process pid waits for a lock, as the kernel lists it in
// /proc/locks ("->" before a blocked request).
inline bool blockedOnALock(pid_t pid) {
  const std::string id = " " + std::to_string(pid) + " ";
  for (const std::string& line : linesOf(readFile("/proc/locks")))
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  return false;
}

// True once the child has ended; it is left to be reaped by waitForExit.
inline bool hasEnded(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Waits up to ten seconds for process pid to wait for a lock; false when
// it has not, or has ended.
inline bool waitsForALock(pid_t pid) {
  for (int i = 0; i < 1000 && !hasEnded(pid); i++) {
    if (blockedOnALock(pid)) return true;
    usleep(10000);
  }
  return false;
}

// A hold on a lock file of the folder (FlowFiles.lock or a status log), as
// another run would take it.
class LockHold {
public:
  LockHold(const std::filesystem::path& file, int operation) {
    std::filesystem::create_directories(file.parent_path());
    // Not inherited by the runs a test starts, which would hold it too.
    mFd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(mFd, 0);
    EXPECT_EQ(flock(mFd, operation), 0);
  }
  ~LockHold() { release(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  void release() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
  }

private:
  int mFd = -1;
};

// True when a writer has opened the FIFO since reader, a reading end
// opened with O_NONBLOCK, was opened: it has written, or closed again
// (POLLHUP: writers came and went).
inline bool fifoWasOpenedForWriting(int reader) {
  pollfd came = {reader, POLLIN, 0};
  return poll(&came, 1, 0) > 0 && (came.revents & (POLLIN | POLLHUP)) != 0;
}

// A pipe for what a started program writes to its standard output or
// error, read as it comes: give writingEnd() to startProgram, then close it
// here, so that the pipe ends when the program does.
class OutputPipe {
public:
  OutputPipe() {
    if (pipe2(mFds, O_CLOEXEC) != 0) mFds[0] = mFds[1] = -1;
  }
  ~OutputPipe() {
    for (int fd : mFds)
      if (fd >= 0) close(fd);
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  int writingEnd() const { return mFds[1]; }
  void closeWritingEnd() {
    if (mFds[1] >= 0) close(mFds[1]);
    mFds[1] = -1;
  }

  // Reads until text has come (true). False when the pipe ends first, when
  // stop() turns true before (what has come by then is read), or after five
  // minutes.
  bool readUntil(const std::string& text, const std::function<bool()>& stop) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (mText.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (readSome(10) < 0) break;
      if (stop()) {
        while (readSome(0) > 0) {
        }
        break;
      }
    }
    return mText.find(text) != std::string::npos;
  }

  // Everything written to the pipe, once it has ended (at most five
  // minutes).
  const std::string& readToEnd() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < end && readSome(100) >= 0) {
    }
    return mText;
  }

private:
  // Reads what comes within the milliseconds: 1 when something came, 0
  // when nothing did, -1 once the pipe has ended.
  int readSome(int milliseconds) {
    pollfd ready = {mFds[0], POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return 0;
    char buffer[4096];
    const ssize_t got = read(mFds[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) return 0;
    if (got <= 0) return -1;
    mText.append(buffer, static_cast<std::size_t>(got));
    return 1;
  }

  int mFds[2];
  std::string mText;
};

// waitForExit that also gives the peak resident memory of the child, in
// bytes (0 when it did not exit).
inline int waitForExit(pid_t child, long long& peakMemory) {
  int status = 0;
  rusage usage{};
  peakMemory = 0;
  for (int i = 0; i < 30000; i++) {
    if (wait4(child, &status, WNOHANG, &usage) == child) {
      peakMemory = static_cast<long long>(usage.ru_maxrss) * 1024;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    }
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1000;
}

// Every file and directory under root, relative to it, with its bytes (a
// status log's without its timing line, which differs from run to run).
inline std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!std::filesystem::exists(root)) return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string bytes = entry.is_directory() ? "(a directory)" : readFile(entry.path());
    if (entry.path().filename().string().rfind("Status", 0) == 0) {
      std::string kept;
      for (const std::string& line : linesOf(bytes))
        if (line.rfind("Computation time: ", 0) != 0) kept += line + "\n";
      bytes = kept;
    }
    entries.emplace_back(std::filesystem::relative(entry.path(), root).string(), bytes);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A fresh directory mRoot for a test that runs the built program.
class ProgramRunTest : public ::testing::Test {
protected:
  void SetUp() override { mRoot = freshTestDirectory("ProgramRun"); }
  void TearDown() override { std::filesystem::remove_all(mRoot); }

  // Runs the program in `directory` (relative to mRoot) with the arguments,
  // each passed as it is, and returns its exit status as the shell sees it
  // (-1000 if it did not exit). Its standard output and error are in mOut
  // and mErr; their files do not stay in mRoot.
  int run(const std::vector<std::string>& arguments, const std::string& directory = ".") {
    const std::filesystem::path out = mRoot / "stdout.txt", err = mRoot / "stderr.txt";
    std::string command = "cd " + shellQuoted((mRoot / directory).string()) + " && " + shellQuoted(MOTIONSEG_BINARY);
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
    const int status = std::system(command.c_str());
    mOut = readFile(out);
    mErr = readFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  }

  // run, for a run whose peak resident memory beyond this process's own, in
  // bytes, goes to peakMemory: the child starts as a copy of this process,
  // which counts for its peak.
  int run(const std::vector<std::string>& arguments, long long& peakMemory, const std::string& directory = ".") {
    const std::filesystem::path out = mRoot / "stdout.txt", err = mRoot / "stderr.txt";
    long long pages = 0, resident = 0;
    std::istringstream(readFile("/proc/self/statm")) >> pages >> resident;
    const int status = waitForExit(startProgram(mRoot / directory, arguments, out, err), peakMemory);
    peakMemory = std::max(0LL, peakMemory - resident * sysconf(_SC_PAGESIZE));
    mOut = readFile(out);
    mErr = readFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return status;
  }

  // Starts the program once for every argument list, all at the same time
  // from mRoot, and returns their exit statuses as the shell sees them once
  // all have ended (-1000 for one whose status is missing). Their output is
  // not kept.
  std::vector<int> runTogether(const std::vector<std::vector<std::string>>& runs) {
    std::string script = "cd " + shellQuoted(mRoot.string());
    for (size_t i = 0; i < runs.size(); i++) {
      script += " && { " + shellQuoted(MOTIONSEG_BINARY);
      for (const std::string& argument : runs[i]) script += " " + shellQuoted(argument);
      script += " >/dev/null 2>&1 & } && pid" + std::to_string(i) + "=$!";
    }
    const std::filesystem::path statuses = mRoot / "statuses.txt";
    script += " && : >" + shellQuoted(statuses.string());
    for (size_t i = 0; i < runs.size(); i++)
      script += "; wait $pid" + std::to_string(i) + "; echo $? >>" + shellQuoted(statuses.string());
    std::system(("sh -c " + shellQuoted(script)).c_str());
    std::vector<int> result;
    std::istringstream in(readFile(statuses));
    for (int status; in >> status;) result.push_back(status);
    std::filesystem::remove(statuses);
    result.resize(runs.size(), -1000);
    return result;
  }

  std::filesystem::path mRoot;
  std::string mOut, mErr;
};

// A clip of frames frame0.ppm, frame1.ppm, ... listed in mRoot/clip.zsq and
// run whole with step 4 and prior 0.5; the flow files and the status log of
// the run are in mResults.
class ClipRunTest : public ProgramRunTest {
protected:
  // sample(x, y, c, t) is channel c of pixel (x, y) in frame t, 0..255.
  void writeClip(int frames, int width, int height, const std::function<int(int, int, int, int)>& sample) {
    mFrames = frames;
    writeListedClip(mRoot, "clip.zsq", "frame", frames, width, height, sample);
    mResults = (mRoot / "MulticutResults/qarn/").string();
  }

  int runClip() { return run({(mRoot / "clip.zsq").string(), "0", std::to_string(mFrames), "4", "0.5"}); }

  std::vector<std::string> statusLog() const {
    return linesOf(readFile(mResults + "Status" + std::to_string(mFrames) + ".txt"));
  }

  // The flow file of pair k named by `format` ("ForwardFlow%03d.flo" or
  // "BackwardFlow%03d.flo").
  std::string flowFile(const char* format, int k) const { return mResults + formatText(format, k); }

  int mFrames = 0;
  std::string mResults;  // mRoot/MulticutResults/qarn/
};

#endif
