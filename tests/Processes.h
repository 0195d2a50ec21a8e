// Process identities for the tests of temporary files: this process's start
// time and place as the kernel reports them, and the id of a process that
// has ended; and a child process to stage in what must not touch the test's
// own.
#ifndef TESTS_PROCESSES_H
#define TESTS_PROCESSES_H

#include "tests/TestFiles.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// Field 22 of /proc/self/stat (clock ticks after boot), or 0 when it cannot
// be read.
inline unsigned long long ownStartTime() {
  const std::string stat = readFile("/proc/self/stat");
  const char* field = std::strrchr(stat.c_str(), ')');
  unsigned long long start = 0;
  // The command name ends at the last ')'; %*s skips fields 3 to 21.
  if (field == nullptr ||
      std::sscanf(field + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                  &start) != 1)
    return 0;
  return start;
}

// Where this process lives as its temporaries' names say it: the boot id
// without its dashes and the inode number of the PID namespace, joined by
// '-'; empty when /proc cannot tell.
inline std::string ownPlace() {
  std::string boot;
  for (char c : readFile("/proc/sys/kernel/random/boot_id"))
    if (c != '-' && c != '\n') boot += c;
  struct stat info;
  if (boot.size() != 32 || stat("/proc/self/ns/pid", &info) != 0) return "";
  return boot + "-" + std::to_string(info.st_ino);
}

// The id of a child process that has exited and been reaped.
inline pid_t endedProcess() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// What body, run in a child process, reports: its own limits and mounts
// stay there. Empty when the child did not end by itself.
inline std::string reportOfChild(const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const std::string text = body();
    const bool sent = write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

#endif
