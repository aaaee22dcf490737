#include "store/board_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/protected_links.h"

namespace quizday {
namespace {

constexpr char kALinkInItsPlace[] =
    "it is a symbolic link; the board's lock is a plain file of its own: remove the link";

[[noreturn]] void RefuseLockFile(const std::string& why) {
  throw QuizdayError(kPathFileAccessError, kBoardLockName, why);
}

}  // namespace

UniqueFd TakeBoardLock() {
  // Looked at before it is opened: the open of a pipe alone tells its writer.
  struct stat before {};
  if (fstatat(AT_FDCWD, kBoardLockName, &before, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(before.st_mode)) {
    RefuseLockFile(S_ISLNK(before.st_mode) ? kALinkInItsPlace : "it is not a plain file");
  }
  // flock is exclusive on a descriptor open only for reading, so that a
  // sysop of the board's group who may only read the file can take it too.
  int fd;
  do {
    fd = Disk().openat(AT_FDCWD, kBoardLockName,
                       O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) RefuseLockFile(kALinkInItsPlace);  // made a link meanwhile
    if (errno == EACCES) {
      // Looked at again: another run may have made it since.
      struct stat file {};
      if (fstatat(AT_FDCWD, kBoardLockName, &file, AT_SYMLINK_NOFOLLOW) != 0) {
        RefuseLockFile("the folder must be writable: the board's lock file is "
                       "made in it");
      }
      RefuseLockFile("this run may not open it; `chmod g+r QUIZDAY.LCK` lets "
                     "the board's group take the lock");
    }
    throw QuizdayError(ErrorNumberFromErrno(errno), kBoardLockName);
  }
  UniqueFd lock(fd);
  struct stat file {}, folder {};
  if (fstat(fd, &file) != 0 || stat(".", &folder) != 0) {
    throw QuizdayError(ErrorNumberFromErrno(errno), kBoardLockName);
  }
  if (!S_ISREG(file.st_mode)) RefuseLockFile("it is not a plain file");
  if ((file.st_mode & S_IRWXO) != 0) {
    RefuseLockFile("any user may open it and hold the board's lock; "
                   "`chmod o-rwx QUIZDAY.LCK` keeps it to the board's users");
  }
  if (!HardLinksMayBeUsed(folder, file)) {
    RefuseLockFile("it has a second hard link in a folder others may write");
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      throw QuizdayError(kPermissionDenied, kBoardLockName,
                         HeldByAnotherRun("a SEQUENCE, RANDOM or SHUFFLE run under way"));
    }
    throw QuizdayError(ErrorNumberFromErrno(errno), kBoardLockName);
  }
  return lock;
}

}  // namespace quizday
