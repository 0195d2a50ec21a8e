// Files replaced whole. The data go to a temporary beside the target, which
// is renamed over the target only once every byte is written and the file
// is closed: a reader finds the old file or the new one, never a part of
// one, also while other processes write the same file.
//
// A temporary is named
// <target>.motionseg-<machine>-<pid namespace>-<pid>-<start>-<serial>.tmp:
// where the writing process lives (the kernel's boot id without its dashes,
// and the inode number of its PID namespace), its process id and start time
// (clock ticks after boot, field 22 of /proc/<pid>/stat), which together
// tell the temporary of a running process from one left by a process that
// was killed (its id may have been given to another process since), and a
// serial number within the process. Process ids are compared only between
// processes of one place: two containers on one volume may both run the
// program as process 1.
#ifndef NUMERIC_CATOMICFILE_H
#define NUMERIC_CATOMICFILE_H

#include "numeric/FileRule.h"

#include <cstdio>
#include <string>
#include <vector>

class CAtomicFile {
public:
  CAtomicFile() = default;
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;
  // Removes a temporary that was not committed.
  ~CAtomicFile();

  // Creates the temporary for what replacing name in folder replaces
  // (replacedFile in FileRule.h): a symbolic link of the user's own, or of
  // its folder's owner, is followed to its target, and the link stays. What
  // may not be replaced is refused as replacedFile says, and left as it is.
  // A target that exists keeps its permissions; a new one gets those of a
  // file created in place. The system's reason when the temporary cannot be
  // named or created. The temporary is made, renamed and removed through
  // folder, which must stay open until the commit. Where a link is
  // followed, the temporaries of its target that runs which have ended left
  // beside it (as removeDeadTemporaries tells them) are removed first, each
  // told to the report given to reportRemovedWith: no run would look into
  // that folder otherwise.
  CFileResult<void> open(const CFolder& folder, const std::string& name);

  // The temporary's stream, between open and commit.
  std::FILE* file() const { return mFile; }

  // Closes the temporary and renames it over the target. The system's
  // reason, with the temporary removed, when a write, the close or the
  // rename failed; the target is then as it was.
  CFileResult<void> commit();

  // Removes the temporaries in folder whose process is no longer running
  // and returns their names. A temporary of a running process, of another
  // place (machine or PID namespace), or whose process cannot be told, is
  // kept, and so is anything under such a name that is not a regular file.
  static std::vector<std::string> removeDeadTemporaries(const CFolder& folder);

  // Has open tell report of every temporary it removes beside the target
  // of a link, by its path as messages show it; none is told by default.
  static void reportRemovedWith(void (*report)(const std::string& path));

private:
  void discard();

  int mFolder = -1;  // the folder's descriptor, for the *at calls
  // Both named as those calls take them.
  std::string mTarget;
  std::string mTemporary;
  std::FILE* mFile = nullptr;
};

// The file name in folder (see CAtomicFile::open) holds exactly these bytes
// afterwards, or is as it was, and the answer says why.
CFileResult<void> writeFileAtomically(const CFolder& folder, const std::string& name, const std::string& bytes);

#endif
