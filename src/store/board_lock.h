// One bulletin run at a time on a board: SEQUENCE, RANDOM and SHUFFLE each
// hold the board's lock from before they read anything until their files are
// in place, so that the two bulletins always come from one run and two
// SHUFFLE runs never choose from the same round.
//
// The lock is an exclusive flock on QUIZDAY.LCK beside the other files. It
// is made once, mode 0660 less the umask, and never replaced or removed, so
// that every run locks the same file; only the board's users can open it, so
// no stranger can take it and hold it. A name that is a link, anything but a
// plain file, a file any user may open or one with a second hard link in a
// folder others may write is refused with 75. A run that finds the lock held
// is refused with 70: it does not wait, since a run that waited would
// replace the first one's question before the board ever showed it.
#pragma once

#include "fs/unique_fd.h"

namespace quizday {

inline constexpr char kBoardLockName[] = "QUIZDAY.LCK";

// Takes the lock, made first where it is missing; it holds while the
// descriptor stays open.
UniqueFd TakeBoardLock();

}  // namespace quizday
