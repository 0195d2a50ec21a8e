#include "segmentation/StartUp.h"

#include "numeric/CAtomicFile.h"
#include "numeric/RegularFile.h"
#include "segmentation/FlowRecord.h"
#include "segmentation/Globals.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MOTIONSEG_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOTIONSEG_ADDRESS_SANITIZER 1
#endif
#endif

const char* const kUsage =
    "Usage: motionseg <frame list .zsq> <first frame> <number of frames> <step in pixels> "
    "<prior probability>";

std::string formatText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

bool checkArgumentCount(int argc) {
  if (argc == 6) return true;
  std::cerr << kUsage << std::endl;
  return false;
}

bool openStandardDescriptors() {
  int null = -1;
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFL) != -1 || errno != EBADF) continue;
    // Opened on the first closed one (the lowest free number) and copied
    // onto the others.
    if (null < 0) null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0 || (null != fd && dup2(null, fd) != fd)) {
      std::cerr << "Cannot open /dev/null for the closed descriptor " << fd << ": " << std::strerror(errno)
                << std::endl;
      return false;
    }
  }
  return true;
}

void limitDataSegment() {
#if defined(MOTIONSEG_ADDRESS_SANITIZER)
  // AddressSanitizer maps terabytes of shadow memory, which count as data:
  // under the limit it could not map anything more. Its builds run without.
  return;
#else
  // A ceiling, not a setting: a lower limit is the user's, and raising it
  // would undo what they asked for.
  rlimit limit;
  if (getrlimit(RLIMIT_DATA, &limit) != 0) return;
  const rlim_t hard = std::min<rlim_t>(limit.rlim_max, 7000000000ULL);
  const rlim_t soft = std::min<rlim_t>(std::min<rlim_t>(limit.rlim_cur, 6000000000ULL), hard);
  if (soft == limit.rlim_cur && hard == limit.rlim_max) return;
  const rlimit lowered = {soft, hard};
  setrlimit(RLIMIT_DATA, &lowered);
#endif
}

void keepFreedMemory() {
  // 32 MB is the largest mapping threshold glibc accepts; larger blocks are
  // still mapped and unmapped each time. Arrays of 2 MB and more come from
  // the large-block pool anyway (numeric/LargeBlocks.h), which keeps them.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool checkFrameListExtension(const std::string& path) {
  std::size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
  if (extension == ".zsq" || extension == ".ZSQ") return true;
  std::cout << "Must pass a zsq file as input" << std::endl;
  return false;
}

std::string frameListStem(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.find('.'));
}

bool parseIntArgument(const char* text, const char* name, int minimum, int& value) {
  // strtol alone would accept leading blanks, trailing text and an empty
  // argument (as 0), and saturate on overflow.
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(text, &end, 10);
  bool whole = *text != '\0' && !std::isspace(static_cast<unsigned char>(*text)) && *end == '\0';
  if (!whole || errno == ERANGE || number < minimum || number > INT_MAX) {
    std::cerr << "The " << name << " must be a whole number of at least " << minimum << ", not \"" << text
              << "\"" << std::endl;
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

bool parseProbabilityArgument(const char* text, const char* name, float& value) {
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(text, &end);
  bool whole = *text != '\0' && !std::isspace(static_cast<unsigned char>(*text)) && *end == '\0';
  // Tested again after the rounding to float, which is the value used:
  // 0.99999999999 becomes 1.
  bool inRange = whole && errno != ERANGE && number > 0.0 && number < 1.0;
  float rounded = inRange ? static_cast<float>(number) : 0.0f;
  if (!(rounded > 0.0f && rounded < 1.0f)) {
    std::cerr << "The " << name << " must be a number strictly between 0 and 1, not \"" << text << "\""
              << std::endl;
    return false;
  }
  value = rounded;
  return true;
}

bool parseRunArguments(char** argv, float& cutPrior) {
  return parseIntArgument(argv[2], "first frame (argument 2)", 0, mStartFrame) &&
         parseIntArgument(argv[3], "number of frames (argument 3)", 1, mSequenceLength) &&
         parseIntArgument(argv[4], "step (argument 4)", 1, mStep) &&
         parseProbabilityArgument(argv[5], "prior (argument 5)", cutPrior);
}

namespace {

// A frame list of a sane length and names that can be paths: longer ones
// are not read on. 16 MiB hold a million names of 16 bytes.
const std::uint64_t kMaxFrameListBytes = 16 << 20;
// PATH_MAX counts the terminating NUL.
const std::size_t kMaxFrameNameBytes = PATH_MAX - 1;

}  // namespace

bool readFrameList(const std::string& path) {
  CRegularFileStream list(CFolder(), path, kMaxFrameListBytes);
  if (!list.opened()) {
    std::cerr << "Cannot open the frame list " << path << ": " << list.fault().text() << std::endl;
    return false;
  }
  // What stopped the reading (a failed read, the bound) is the reason, not
  // what the parse made of the text before it.
  auto refuse = [&](const std::string& fault) {
    std::cerr << "The frame list " << path << " " << (list.fault() ? "cannot be used: " + list.fault().text() : fault)
              << std::endl;
    return false;
  };
  int count = 0, ignored = 0;
  if (!(list >> count >> ignored) || count < 0)
    return refuse("does not begin with a frame count and a second integer");
  // Names are collected as they are read: the count in the file is not
  // trusted for an allocation.
  std::vector<std::string> names;
  std::string name;
  while (static_cast<int>(names.size()) < count && list >> name) {
    if (list.fault()) break;
    if (name.size() > kMaxFrameNameBytes)
      return refuse("names a frame of more than " + std::to_string(kMaxFrameNameBytes) + " bytes (name " +
                    std::to_string(names.size() + 1) + ")");
    // The name would end at the NUL byte: it is not the name of a file.
    if (name.find('\0') != std::string::npos)
      return refuse("names a frame with a NUL byte in it (name " + std::to_string(names.size() + 1) + ")");
    names.push_back(name);
  }
  if (list.fault()) return refuse("");
  if (static_cast<int>(names.size()) < count)
    return refuse("announces " + std::to_string(count) + " frames but names only " + std::to_string(names.size()));
  std::int64_t needed = static_cast<std::int64_t>(mStartFrame) + mSequenceLength;
  if (needed > count) {
    std::cerr << "The frame list " << path << " names " << count << " frames, but frames " << mStartFrame
              << " to " << needed - 1 << " are asked for" << std::endl;
    return false;
  }
  mInput.setSize(count);
  for (int i = 0; i < count; i++) mInput(i) = names[i][0] == '/' ? names[i] : mInputDir + names[i];
  return true;
}

std::string listedFrameName(int index) {
  const std::string& path = mInput(index);
  if (!mInputDir.empty() && path.compare(0, mInputDir.size(), mInputDir) == 0) return path.substr(mInputDir.size());
  return path;
}

bool makeResultFolder(const CFolder& parent, const std::string& name, CFolder& folder) {
  CFileResult<CFolder> made = makeFolder(parent, name);
  if (made) {
    folder = std::move(*made);
    return true;
  }
  std::cerr << "Cannot create the directory " << parent.shown(name) << ": " << made.fault().text() << std::endl;
  return false;
}

namespace {

// The results root, held from its making to that of the folder of the
// segmentation's results in it, the last made there.
CFolder gResultsRoot;

}  // namespace

bool createResultDirectories() {
  // The clip's own folder is the user's choice: used as given.
  if (!makeResultFolder(CFolder(mInputDir), "MulticutResults", gResultsRoot)) return false;
  mSegResultDir = mInputDir + "MulticutResults";
  mResultDir = mSegResultDir + "/qarn/";
  return makeResultFolder(gResultsRoot, "qarn", mResultFolder);
}

namespace {

// True from the start of openStatusLog until it has opened the log or said
// why not: a run that runs out of memory in between has left an earlier
// run's log as it was.
bool gStatusLogOpening = false;

}  // namespace

bool openStatusLog() {
  gStatusLogOpening = true;
  mStatus.open(mResultFolder, formatText("Status%d.txt", mSequenceLength));
  gStatusLogOpening = false;
  if (mStatus.is_open()) return true;
  std::cerr << "Cannot open the status log " << mStatus.path() << ": " << mStatus.failure() << std::endl;
  // The run's lines still go to the log, which writes none of them but
  // keeps the last for a message that names the step (reportOutOfMemory).
  mStatus.clear();
  return false;
}

bool closeStatusLog() {
  // A log that could not be opened was named then.
  if (!mStatus.is_open()) return mStatus.failure().empty();
  mStatus.close();
  if (mStatus.failure().empty()) return true;
  std::cerr << "Could not write the status log " << mStatus.path() << ": " << mStatus.failure()
            << "; lines are missing from it" << std::endl;
  return false;
}

bool createSegmentResultDirectory(float cutPrior) {
  const std::string name = formatText("qarn%f%d", static_cast<double>(cutPrior), mStep);
  mSegResultDir += "/" + name + "/";
  const bool made = makeResultFolder(gResultsRoot, name, mSegResultFolder);
  // Nothing else is made in the root: its descriptor goes back.
  gResultsRoot = CFolder();
  return made;
}

namespace {

void logRemoved(const std::string& path) {
  mStatus << "Removed " << path << ", a temporary file left by a run that ended early" << std::endl;
}

}  // namespace

void removeLeftoverTemporaries() {
  for (const CFolder* folder : {&mResultFolder, &mSegResultFolder})
    for (const std::string& name : CAtomicFile::removeDeadTemporaries(*folder)) logRemoved(folder->shown(name));
  CAtomicFile::reportRemovedWith(logRemoved);
}

namespace {

// A frame must be a colour image and, once the first frame has set mXSize
// and mYSize, of its size: checked on the header, so that a frame announcing
// a huge image is refused by name before its samples are read.
class FrameShape : public CImageHeaderCheck {
public:
  explicit FrameShape(const std::string& name) : mName(name) {}

  void check(int width, int height, int planes) const override {
    if (planes != 3)
      throw std::runtime_error("The frame " + mName + " has " + std::to_string(planes) +
                               " plane(s); the frames must be colour images (binary PPM)");
    bool sized = mXSize > 0 || mYSize > 0;
    // Either frame may be the odd one out: both are named.
    if (sized && (width != mXSize || height != mYSize))
      throw std::runtime_error("The frame " + mName + " is " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels, but the first frame, " + mInput(mStartFrame) +
                               ", is " + std::to_string(mXSize) + " x " + std::to_string(mYSize));
  }

private:
  const std::string& mName;
};

}  // namespace

void readFrame(int index, CTensor<float>& frame, CFileDigest* digest) {
  const std::string& name = mInput(index);
  const FrameShape shape(name);
  if (digest != nullptr) {
    CDigestObserver observer;
    frame.readFromPPM(name.c_str(), &observer, shape);
    *digest = observer.digest(listedFrameName(index));
  } else {
    frame.readFromPPM(name.c_str(), nullptr, shape);
  }
}

void logComputationTime(std::clock_t t0) {
  double seconds = (static_cast<double>(std::clock()) - static_cast<double>(t0)) / 1000000;
  mStatus << "Computation time: " << seconds << " seconds" << std::endl;
}

void reportOutOfMemory() {
  // Memory is what the run lacks: the message is put together without
  // allocating. The step is copied first, for the log's last line changes
  // as the message goes in, after the end of a line the log had begun.
  char step[CStatusLog::kLineMemory + 1];
  std::snprintf(step, sizeof(step), "%s", mStatus.lastLine().c_str());
  // A log whose own open ran out of memory is opened now, with what the
  // failed open gave back: otherwise an earlier run's log would stay, ending
  // as a run that succeeded. If memory fails again, stderr alone says it.
  if (gStatusLogOpening && !mStatus.is_open()) {
    try {
      openStatusLog();
    } catch (const std::bad_alloc&) {
    }
  }
  auto say = [&](std::ostream& out) {
    out << "The run ran out of memory ";
    if (step[0] == '\0') {
      out << "before its first step";
    } else {
      out << "in the step \"" << step << "\"";
    }
    out << std::endl;
  };
  say(std::cerr);
  mStatus.clear();
  if (mStatus.inLine()) mStatus << '\n';
  say(mStatus);
}
