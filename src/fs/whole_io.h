// Reads and writes that go on after a short transfer or an interrupted call,
// for every place that moves bytes to or from a descriptor.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <string>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/protected_links.h"

namespace quizday {

// open(2) with O_CLOEXEC, again after an interruption, following links only
// as the protected-links rule allows; -1 with errno set.
inline int OpenName(const std::string& name, int flags) {
  return OpenUnderLinkRules(name, flags);
}

// The failure of an open that may create the file: a missing name there
// means a missing directory on the way.
[[noreturn]] inline void RaiseCreateError(int error) {
  RaiseError(error == ENOENT ? kPathNotFound : ErrorNumberFromErrno(error));
}

// Writes all bytes at the descriptor's position; returns 0 or the errno.
inline int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = Disk().write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return 0;
}

// Writes all bytes at offset; returns 0 or the errno.
inline int WriteAllAt(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t done = Disk().pwrite(fd, data, size, offset);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    size -= static_cast<size_t>(done);
    offset += done;
  }
  return 0;
}

// Reads up to size bytes at offset; fewer only at the end of the file.
inline size_t ReadAllAt(int fd, char* data, size_t size, int64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t done = pread(fd, data + got, size - got,
                               offset + static_cast<int64_t>(got));
    if (done < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (done == 0) break;
    got += static_cast<size_t>(done);
  }
  return got;
}

}  // namespace quizday
