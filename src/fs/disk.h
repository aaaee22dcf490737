// Every system call by which the program changes what is on disk goes
// through one table, as SQLite's go through its table of system calls: the
// system's own calls, unless a test has put its own in place to record the
// order of creates, writes, flushes and renames, or to fail or interrupt any
// of them. Reads go straight to the system.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace quizday {

struct DiskCalls {
  // Only the opens that may create a file come here.
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  ssize_t (*pwritev)(int fd, const iovec* pieces, int count, off_t offset);
  ssize_t (*copy_file_range)(int from, off64_t* from_offset, int to,
                             off64_t* to_offset, size_t size, unsigned flags);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*sync_file_range)(int fd, off64_t offset, off64_t size, unsigned flags);
  int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
  int (*unlinkat)(int folder, const char* name, int flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*ftruncate)(int fd, off_t size);
  int (*fallocate)(int fd, int mode, off_t offset, off_t size);
};

// The calls in force.
const DiskCalls& Disk();

// The system's own calls, which a test's calls pass on to.
const DiskCalls& SystemDisk();

// Puts other calls in force for its lifetime; for tests, one at a time.
class DiskCallsOverride {
 public:
  explicit DiskCallsOverride(const DiskCalls& calls);
  ~DiskCallsOverride();
  DiskCallsOverride(const DiskCallsOverride&) = delete;
  DiskCallsOverride& operator=(const DiskCallsOverride&) = delete;

 private:
  const DiskCalls* before_;
};

}  // namespace quizday
