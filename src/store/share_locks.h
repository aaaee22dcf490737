// The sharing restrictions of record files between processes.
//
// Each open of a record file holds open-file-description locks on two bytes
// far beyond any end of file: byte kReadAccessByte stands for read access,
// kWriteAccessByte for write access. An open holds a shared lock on the byte
// of each access it has and an exclusive lock on the byte of each access it
// denies, so an open is refused exactly when its access meets another's
// denial or its denial meets another's access. Open-file-description locks
// belong to the open, not to the process: closing another descriptor of the
// same file does not drop them, and a second open in the same process is
// kept apart like another program.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

namespace quizday {

inline constexpr off_t kReadAccessByte = 0x7FFFFFFF00000000;
inline constexpr off_t kWriteAccessByte = kReadAccessByte + 1;

// A lock of this type on one sharing byte.
inline struct flock ShareLock(off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

// Takes, changes or drops (F_UNLCK) this open's lock on one sharing byte
// without waiting. Returns 0 or the errno; EAGAIN or EACCES mean that
// another open holds a conflicting lock.
inline int SetShareLock(int fd, off_t byte, short type) {
  struct flock lock = ShareLock(byte, type);
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether another open holds a lock that would refuse a lock of this type;
// asks only, so it also works on a descriptor whose mode could not take it.
inline bool ShareLockRefused(int fd, off_t byte, short type) {
  struct flock lock = ShareLock(byte, type);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

inline bool IsLockConflict(int error) {
  return error == EAGAIN || error == EACCES;
}

// Called, when set, between opening a record file and locking it: a test
// replaces the file under its name there.
inline void (*g_after_record_open_for_test)() = nullptr;

}  // namespace quizday
