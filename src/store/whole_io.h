// Reads and writes that go on after a short transfer or an interrupted call,
// for every place that moves bytes to or from a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "console/program_exit.h"
#include "store/question_file.h"

namespace quizday {

// Writes all bytes at the descriptor's position; returns 0 or the errno.
inline int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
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
    const ssize_t done = pwrite(fd, data, size, offset);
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
      RaiseError(ErrorNumberFromErrno(errno));
    }
    if (done == 0) break;
    got += static_cast<size_t>(done);
  }
  return got;
}

}  // namespace quizday
