// The file rule: what each use may open, the descriptor it hands back, and
// which links it follows.
#include "numeric/FileRule.h"

#include "numeric/CAtomicFile.h"
#include "numeric/RegularFile.h"

#include "tests/HangGuard.h"
#include "tests/Processes.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace file_rule_test {

using Open = CFileResult<CDescriptor> (*)(const CFolder& folder, const std::string& name);

const struct {
  const char* use;
  Open open;
} kOpens[] = {{"read", openForReading}, {"append", openForAppending}, {"lock", openForLocking}};

// Each use opens without waiting, but the reader then reads as from any
// file: a descriptor left non-blocking would make a read of a file that
// becomes a FIFO or a lock of a busy file fail at once instead of waiting.
TEST(FileRule, DescriptorsAreHandedBackInBlockingMode) {
  const fs::path dir = freshTestDirectory("FileRule");
  for (const auto& c : kOpens) {
    SCOPED_TRACE(c.use);
    writeFile(dir / "file", "0123456789");
    const CFileResult<CDescriptor> fd = c.open(CFolder(), (dir / "file").string());
    ASSERT_TRUE(fd) << fd.fault().text();
    const int flags = fcntl(fd->get(), F_GETFL);
    EXPECT_NE(flags, -1);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  fs::remove_all(dir);
}

// A FIFO put in the file's place after the type check: the uses that write
// or lock look at what is there before they open it, so neither waits for
// the other end, and each refuses it.
TEST(FileRule, FifoSwappedInAfterTheTypeCheckIsRefusedByEveryWriter) {
  const fs::path dir = freshTestDirectory("FileRule");
  static fs::path fifo;
  fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HangGuard guard(fifo.string());
  const struct {
    const char* use;
    Open open;
    const char* why;
  } cases[] = {{"append", openForAppending, "it is not a regular file"},
               {"lock", openForLocking, "it is neither a regular file nor a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use);
    const fs::path file = dir / "file";
    writeFile(file, "0123456789");
    NFileRuleDetail::afterTypeCheck = [](const std::string& path) {
      fs::remove(path);
      fs::create_hard_link(fifo, path);
    };
    const CFileResult<CDescriptor> fd = c.open(CFolder(), file.string());
    NFileRuleDetail::afterTypeCheck = nullptr;
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.fault().text(), c.why);
    EXPECT_TRUE(fs::is_fifo(file));
    fs::remove(file);
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for its other end";
  fs::remove_all(dir);
}

// What swaps a file for something else in the seam between a reader's
// check and its open, and what it puts there.
struct Swap {
  const char* what;
  void (*swap)(const std::string& path);
};
fs::path gFifo;  // the FIFO the swaps put in place
const Swap kSwaps[] = {
    {"a FIFO",
     [](const std::string& path) {
       fs::remove(path);
       fs::create_hard_link(gFifo, path);
     }},
    {"a link to a FIFO",
     [](const std::string& path) {
       fs::remove(path);
       fs::create_symlink(gFifo, path);
     }},
    {"a link to a device",
     [](const std::string& path) {
       fs::remove(path);
       fs::create_symlink("/dev/zero", path);
     }},
};

// The whole of what fd gives, or the fault of the open or the read.
std::string readAll(const CFileResult<CDescriptor>& fd) {
  if (!fd) return fd.fault().text();
  std::string bytes(64, '\0');
  const CFileResult<std::size_t> got = readFully(fd->get(), &bytes[0], bytes.size());
  if (!got) return got.fault().text();
  bytes.resize(*got);
  return bytes;
}

// A reader opens the very file whose type it checked: whatever is put in
// the name's place after the check (a FIFO, a device, a link to either) is
// neither opened nor waited on, and the file that was checked is read.
TEST(FileRule, ReaderOpensTheFileItChecked) {
  const fs::path dir = freshTestDirectory("FileRule");
  gFifo = dir / "fifo";
  ASSERT_EQ(mkfifo(gFifo.c_str(), 0600), 0);
  HangGuard guard(gFifo.string());
  for (const Swap& c : kSwaps) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "file";
    writeFile(file, "0123456789");
    NFileRuleDetail::afterTypeCheck = c.swap;
    const CFileResult<CDescriptor> fd = openForReading(CFolder(), file.string());
    NFileRuleDetail::afterTypeCheck = nullptr;
    EXPECT_EQ(readAll(fd), "0123456789");
    EXPECT_FALSE(fs::is_regular_file(file));
    fs::remove(file);
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for its other end";
  fs::remove_all(dir);
}

// Without /proc (here hidden under an empty file system in a mount
// namespace of a child) the reader opens the name again, without waiting,
// and keeps only a regular file: what took the file's place is refused,
// never read.
TEST(FileRule, WithoutProcTheReaderRefusesWhatTookTheFilesPlace) {
  const fs::path dir = freshTestDirectory("FileRule");
  gFifo = dir / "fifo";
  ASSERT_EQ(mkfifo(gFifo.c_str(), 0600), 0);
  const std::string report = reportOfChild([&] {
    // A wait would end the child, and the report with it.
    alarm(10);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      return std::string("no mount");
    const fs::path file = dir / "file";
    writeFile(file, "0123456789");
    std::string text = "unswapped: " + readAll(openForReading(CFolder(), file.string()));
    for (const Swap& c : kSwaps) {
      writeFile(file, "0123456789");
      NFileRuleDetail::afterTypeCheck = c.swap;
      text += std::string("; ") + c.what + ": " + readAll(openForReading(CFolder(), file.string()));
      NFileRuleDetail::afterTypeCheck = nullptr;
      fs::remove(file);
    }
    return text;
  });
  if (report == "no mount") GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  EXPECT_EQ(report,
            "unswapped: 0123456789; a FIFO: it is not a regular file; a link to a FIFO: it is not a regular file; "
            "a link to a device: it is not a regular file");
  fs::remove_all(dir);
}

// Reading follows any link; a use that writes or locks follows a link only
// when it is the user's own or its folder owner's, hop by hop.
TEST(FileRule, LinksOfAnotherUserAreFollowedOnlyForReading) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const uid_t other = 4242;
  const fs::path dir = freshTestDirectory("FileRule");
  fs::create_directory(dir / "shared");
  ASSERT_EQ(chown((dir / "shared").c_str(), other, other), 0);
  writeFile(dir / "target", "data");
  auto link = [&](const fs::path& at, const fs::path& to, uid_t owner) {
    fs::create_symlink(to, at);
    EXPECT_EQ(lchown(at.c_str(), owner, owner), 0);
  };
  link(dir / "mine", dir / "target", 0);
  link(dir / "theirs", dir / "target", other);
  link(dir / "mineToTheirs", dir / "theirs", 0);
  link(dir / "shared/owners", dir / "target", other);
  const struct {
    const char* name;
    bool followed;  // by the uses that write or lock
  } cases[] = {{"mine", true}, {"theirs", false}, {"mineToTheirs", false}, {"shared/owners", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    for (const auto& use : kOpens) {
      SCOPED_TRACE(use.use);
      const CFileResult<CDescriptor> fd = use.open(CFolder(), path);
      const bool followed = use.open == openForReading || c.followed;
      EXPECT_EQ(static_cast<bool>(fd), followed) << fd.fault().text();
      if (!followed) {
        EXPECT_EQ(fd.fault().text(), "it is a symbolic link made by another user");
      }
    }
    const CFileResult<std::string> target = replacedFile(CFolder(), path);
    EXPECT_EQ(static_cast<bool>(target), c.followed) << target.fault().text();
    if (c.followed) {
      EXPECT_EQ(*target, (dir / "target").string());
    } else {
      EXPECT_EQ(target.fault().text(), "it is a symbolic link made by another user");
      EXPECT_EQ(target.fault().error(), EACCES);
    }
  }
  EXPECT_EQ(readFile(dir / "target"), "data");
  fs::remove_all(dir);
}

// A use of the rule that writes, and what it did with name in folder:
// "opened", "replaced" (by "new"), "held" (with a file "made" written in
// the folder), or why not.
struct WritingUse {
  const char* use;
  bool folder;  // it takes a folder, not a file
  std::string (*apply)(const CFolder& folder, const std::string& name);
};

std::string opened(const CFileResult<CDescriptor>& fd) { return fd ? "opened" : fd.fault().text(); }

const WritingUse kWritingUses[] = {
    {"append", false, [](const CFolder& folder, const std::string& name) {
       return opened(openForAppending(folder, name));
     }},
    {"lock", false, [](const CFolder& folder, const std::string& name) {
       return opened(openForLocking(folder, name));
     }},
    {"replace", false,
     [](const CFolder& folder, const std::string& name) {
       CAtomicFile file;
       const CFileResult<void> made = file.open(folder, name);
       if (!made) return made.fault().text();
       std::fputs("new", file.file());
       const CFileResult<void> committed = file.commit();
       return committed ? std::string("replaced") : committed.fault().text();
     }},
    {"folder", true,
     [](const CFolder& folder, const std::string& name) {
       const CFileResult<CFolder> held = makeFolder(folder, name);
       if (!held) return held.fault().text();
       const CFileResult<void> written = writeFileAtomically(*held, "made", "new");
       return written ? std::string("held") : written.fault().text();
     }},
};

// What a use says when it succeeds, and what its target then holds (see
// targetState).
std::string done(const WritingUse& use) {
  const std::string name = use.use;
  return name == "replace" ? "replaced" : name == "folder" ? "held" : "opened";
}
std::string written(const WritingUse& use) {
  const std::string name = use.use;
  return name == "replace" ? "new" : name == "folder" ? "made mark" : "mark";
}

// What a use writes to: a file, or a folder, with a mark of its own.
void makeTarget(const WritingUse& use, const fs::path& path) {
  if (use.folder) {
    fs::create_directory(path);
    writeFile(path / "mark", "mark");
  } else {
    writeFile(path, "mark");
  }
}

// What a target holds: the file's bytes, or the names in the folder.
std::string targetState(const WritingUse& use, const fs::path& path) {
  if (!use.folder) return readFile(path);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string state;
  for (const std::string& name : names) state += (state.empty() ? "" : " ") + name;
  return state;
}

// A link put at the end of a name's links after they were followed, in
// the seam between the check and the open, is not followed, whoever made
// it: where a file or a folder was, and where nothing was yet. Replacing
// replaces the link itself.
TEST(FileRule, LinkPutAtTheEndAfterItsCheckIsNotFollowed) {
  static fs::path victim;
  for (const WritingUse& use : kWritingUses) {
    for (const bool wasThere : {true, false}) {
      SCOPED_TRACE(std::string(use.use) + (wasThere ? ", where one was" : ", where nothing was"));
      const fs::path dir = freshTestDirectory("FileRule");
      victim = dir / "victim";
      makeTarget(use, victim);
      const std::string victimBefore = targetState(use, victim);
      if (wasThere) makeTarget(use, dir / "out");
      NFileRuleDetail::afterTypeCheck = [](const std::string& path) {
        fs::remove_all(path);
        fs::create_symlink(victim, path);
      };
      const std::string result = use.apply(CFolder(), (dir / "out").string());
      NFileRuleDetail::afterTypeCheck = nullptr;
      EXPECT_EQ(targetState(use, victim), victimBefore) << "written through the link";
      const std::string name = use.use;
      if (name == "replace") {
        EXPECT_EQ(result, "replaced");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out")));
        EXPECT_EQ(readFile(dir / "out"), "new");
      } else {
        // What an open that does not follow a link at its end answers.
        EXPECT_EQ(result, std::strerror(name == "folder" ? ENOTDIR : ELOOP));
        EXPECT_TRUE(fs::is_symlink(dir / "out"));
      }
      fs::remove_all(dir);
    }
  }
}

// Each link of a chain is judged by the owner of the folder that holds
// that link: a link of the other user's in the other user's folder is
// followed wherever the chain began, and one of the other user's in a
// folder of the run's user is refused, also after a first link in the
// other user's folder.
TEST(FileRule, EachLinkOfAChainIsJudgedByTheOwnerOfItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const uid_t other = 4242;
  const struct {
    const char* what;
    const char* first;   // the first link, the run's user's own in "mine", the other user's in "theirs"
    const char* second;  // the second, the other user's
    bool followed;
  } cases[] = {
      {"from the user's folder on into the other's", "mine/first", "theirs/second", true},
      {"from the other's folder on into the user's", "theirs/first", "mine/second", false},
  };
  for (const WritingUse& use : kWritingUses) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(use.use) + ", " + c.what);
      const fs::path dir = freshTestDirectory("FileRule");
      fs::create_directory(dir / "mine");
      fs::create_directory(dir / "theirs");
      ASSERT_EQ(chown((dir / "theirs").c_str(), other, other), 0);
      makeTarget(use, dir / "target");
      fs::create_symlink(dir / "target", dir / c.second);
      ASSERT_EQ(lchown((dir / c.second).c_str(), other, other), 0);
      fs::create_symlink(dir / c.second, dir / c.first);
      if (std::string(c.first).rfind("theirs", 0) == 0) {
        ASSERT_EQ(lchown((dir / c.first).c_str(), other, other), 0);
      }
      const std::string result = use.apply(CFolder(), (dir / c.first).string());
      EXPECT_EQ(result, c.followed ? done(use) : "it is a symbolic link made by another user");
      EXPECT_EQ(targetState(use, dir / "target"), c.followed ? written(use) : "mark");
      fs::remove_all(dir);
    }
  }
}

// A chain of the user's own links is followed as far as the kernel follows
// one (40 links), and no further.
TEST(FileRule, OwnLinksAreFollowedAsFarAsTheKernelFollowsThem) {
  for (const WritingUse& use : kWritingUses) {
    for (const int links : {40, 41}) {
      SCOPED_TRACE(std::string(use.use) + ", " + std::to_string(links) + " links");
      const fs::path dir = freshTestDirectory("FileRule");
      makeTarget(use, dir / "target");
      std::string next = "target";
      for (int i = 1; i <= links; i++) {
        fs::create_symlink(next, dir / ("link" + std::to_string(i)));
        next = "link" + std::to_string(i);
      }
      const fs::path first = dir / next;
      const int kernel = open(first.c_str(), O_PATH | O_CLOEXEC);
      const bool kernelFollows = kernel >= 0;
      if (kernel >= 0) close(kernel);
      EXPECT_EQ(kernelFollows, links == 40);
      const std::string result = use.apply(CFolder(), first.string());
      if (kernelFollows) {
        EXPECT_EQ(result, done(use));
      } else {
        EXPECT_EQ(result, use.folder ? std::strerror(EEXIST)
                                     : use.use == std::string("lock") ? "it is neither a regular file nor a directory"
                                                                       : "it is not a regular file");
      }
      fs::remove_all(dir);
    }
  }
}

// A folder is made or taken where an output would be written: through the
// user's own links (made at their end when nothing is there yet), never
// over something else, and held: a file written in it lands in the folder
// the links led to.
TEST(FileRule, FolderIsMadeOrTakenWhereAnOutputWouldBe) {
  const fs::path dir = freshTestDirectory("FileRule");
  fs::create_directory(dir / "store");
  fs::create_directory(dir / "taken");
  fs::create_symlink("store", dir / "toStore");
  fs::create_symlink("store/new", dir / "toNew");
  fs::create_symlink("loop", dir / "loop");
  writeFile(dir / "file", "a file");
  const struct {
    const char* name;
    const char* result;
    const char* where;  // of the file written in the folder, under dir
  } cases[] = {
      {"made", "held", "made/made"},
      {"taken", "held", "taken/made"},
      {"toStore", "held", "store/made"},
      {"toNew", "held", "store/new/made"},
      {"file", "File exists", nullptr},
      {"loop", "File exists", nullptr},
      {"missing/made", "No such file or directory", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kWritingUses[3].apply(CFolder(dir.string() + "/"), c.name), c.result);
    if (c.where != nullptr) {
      EXPECT_EQ(readFile(dir / c.where), "new");
    }
  }
  EXPECT_EQ(readFile(dir / "file"), "a file");
  EXPECT_TRUE(fs::is_symlink(dir / "toNew"));
  fs::remove_all(dir);
}

}  // namespace file_rule_test
