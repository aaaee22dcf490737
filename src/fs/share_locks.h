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

#include <array>
#include <string>

namespace quizday {

// What an open keeps others from doing while it stands.
enum class Sharing { kNone, kDenyRead, kDenyWrite };

struct Access {
  bool read;
  bool write;
};

inline constexpr off_t kReadAccessByte = 0x7FFFFFFF00000000;
inline constexpr off_t kWriteAccessByte = kReadAccessByte + 1;
// Held exclusively, briefly, by an open that measures the file's end and
// writes a record there, so that two appends never take the same place.
inline constexpr off_t kAppendByte = kReadAccessByte + 2;

// The lock held on each sharing byte (F_UNLCK, F_RDLCK or F_WRLCK).
using ShareLocks = std::array<short, 2>;

// Takes, changes or drops (F_UNLCK) this open's lock on one sharing byte
// without waiting. Returns 0 or the errno; EAGAIN or EACCES mean that
// another open holds a conflicting lock.
int SetShareLock(int fd, off_t byte, short type);

// Whether another open holds a lock that would refuse a lock of this type;
// asks only, so it also works on a descriptor whose mode could not take it.
bool ShareLockRefused(int fd, off_t byte, short type);

bool IsLockConflict(int error);

// Which kind of quizday run holds the locks that refuse an open of the file
// on fd, in words for a message ("a search in the editor, which lets nobody
// read the file"); the kinds are told apart by the locks they hold. Empty
// when no lock stands any more.
std::string ShareLockHolder(int fd);

enum class LockResult { kHeld, kConflict, kCannotHold };

// Takes the sharing locks of an open with the given access and denials into
// `held`, or none of them. A shared lock the descriptor's mode cannot take is
// only asked about, so that a write-only file still honours other programs'
// denials. Errors other than a refusal raise their number.
LockResult TakeShareLocks(int fd, bool fd_reads, bool fd_writes, Access access,
                          Sharing sharing, ShareLocks& held);

// Exclusive locks on both sharing bytes: no other open of the file may stand
// beside this one. When one is refused the open goes back to `held` and the
// refusal is error 70.
void LockBothExclusively(int fd, ShareLocks& held);

}  // namespace quizday
