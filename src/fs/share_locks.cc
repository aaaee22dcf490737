#include "fs/share_locks.h"

#include <cerrno>
#include <cstddef>

#include "console/errors.h"

namespace quizday {
namespace {

constexpr off_t kShareBytes[2] = {kReadAccessByte, kWriteAccessByte};

// A lock of this type on one sharing byte.
struct flock ShareLock(off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

}  // namespace

int SetShareLock(int fd, off_t byte, short type) {
  struct flock lock = ShareLock(byte, type);
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool ShareLockRefused(int fd, off_t byte, short type) {
  struct flock lock = ShareLock(byte, type);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

bool IsLockConflict(int error) { return error == EAGAIN || error == EACCES; }

std::string ShareLockHolder(int fd) {
  // An exclusive lock on a byte denies that access; a shared one has it.
  if (ShareLockRefused(fd, kReadAccessByte, F_RDLCK)) {
    return "a search in the editor, which lets nobody read the file";
  }
  if (ShareLockRefused(fd, kWriteAccessByte, F_RDLCK)) {
    return "packing in the editor or an IMPORT, which let nobody write the file";
  }
  if (ShareLockRefused(fd, kWriteAccessByte, F_WRLCK)) {
    return "one that has the file open for writing, such as the editor";
  }
  if (ShareLockRefused(fd, kReadAccessByte, F_WRLCK)) {
    return "one that has the file open for reading";
  }
  return "";
}

LockResult TakeShareLocks(int fd, bool fd_reads, bool fd_writes, Access access,
                          Sharing sharing, ShareLocks& held) {
  const bool has[2] = {access.read, access.write};
  const bool denies[2] = {sharing == Sharing::kDenyRead,
                          sharing == Sharing::kDenyWrite};
  held = {F_UNLCK, F_UNLCK};
  auto release = [&] {
    for (std::size_t i = 0; i < 2; ++i) {
      if (held[i] != F_UNLCK) SetShareLock(fd, kShareBytes[i], F_UNLCK);
    }
    held = {F_UNLCK, F_UNLCK};
  };
  for (std::size_t i = 0; i < 2; ++i) {
    short type = denies[i] ? F_WRLCK : has[i] ? F_RDLCK : F_UNLCK;
    if (type == F_UNLCK) continue;
    if (type == F_WRLCK && !fd_writes) {
      release();
      return LockResult::kCannotHold;
    }
    if (type == F_RDLCK && !fd_reads) {
      if (ShareLockRefused(fd, kShareBytes[i], F_RDLCK)) {
        release();
        return LockResult::kConflict;
      }
      continue;
    }
    int error = SetShareLock(fd, kShareBytes[i], type);
    if (error == 0) {
      held[i] = type;
      continue;
    }
    release();
    if (IsLockConflict(error)) return LockResult::kConflict;
    if (error == EBADF) return LockResult::kCannotHold;
    RaiseErrno(error);
  }
  return LockResult::kHeld;
}

void LockBothExclusively(int fd, ShareLocks& held) {
  for (std::size_t i = 0; i < 2; ++i) {
    int error = SetShareLock(fd, kShareBytes[i], F_WRLCK);
    if (error == 0) continue;
    // Back to the locks of the open; giving up an exclusive lock, or taking
    // back one held before, cannot be refused.
    for (std::size_t j = 0; j < i; ++j) SetShareLock(fd, kShareBytes[j], held[j]);
    if (IsLockConflict(error)) RaiseError(kPermissionDenied);
    if (error == EBADF) RaiseError(kPathFileAccessError);
    RaiseErrno(error);
  }
  held = {F_WRLCK, F_WRLCK};
}

}  // namespace quizday
