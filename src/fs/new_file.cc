#include "fs/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/whole_io.h"

namespace quizday {

NewFile MakeFileIfMissing(const std::string& name, std::string_view content) {
  // Not through the link rules of the other opens: a link of the name,
  // allowed or not, dangling or not, is something already there.
  int fd;
  do {
    fd = Disk().openat(AT_FDCWD, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return NewFile::kAlreadyThere;
    throw QuizdayError(ErrorNumberFromErrno(errno), name);
  }
  int error = WriteAll(fd, content.data(), content.size());
  if (error == 0 && Disk().fsync(fd) != 0 && errno != EINVAL) error = errno;
  if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    Disk().unlinkat(AT_FDCWD, name.c_str(), 0);
    throw QuizdayError(ErrorNumberFromErrno(error), name);
  }
  return NewFile::kMade;
}

}  // namespace quizday
