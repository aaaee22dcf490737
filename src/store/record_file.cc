#include "store/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "console/errors.h"
#include "console/format.h"
#include "fs/disk.h"
#include "fs/unique_fd.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

// A file renamed over its name between our open and our lock is opened again;
// this many times in a row means something keeps replacing it.
constexpr int kMaxReopens = 100;
// The last record number whose bytes lie within a 64-bit file offset.
constexpr double kLastAddressableRecord = static_cast<double>(
    (std::numeric_limits<int64_t>::max() - kRecordSize) / kRecordSize);

// Errors that refuse an access the file's permissions do not grant.
bool IsPermissionRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ETXTBSY;
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

int OpenRecordDescriptor(const std::string& path, Sharing sharing,
                         RecordAccess& granted) {
  constexpr Access kLevels[] = {{true, true}, {false, true}, {true, false}};

  for (int reopen = 0; reopen <= kMaxReopens; ++reopen) {
    // The descriptor is read-write whenever permissions allow, since each
    // lock type needs its own mode; the access granted is kept apart. No open
    // waits (O_NONBLOCK, which plain files ignore): a pipe in the file's
    // place is refused below instead of blocking the run.
    int read_write_fd = OpenName(path, O_RDWR | O_CREAT | O_NONBLOCK);
    if (read_write_fd < 0 && !IsPermissionRefusal(errno)) {
      RaiseCreateError(errno);
    }

    int opened_fd = -1;
    RecordAccess access;
    bool refused_by_lock = false;
    for (const Access& level : kLevels) {
      int fd = read_write_fd;
      bool fd_reads = true, fd_writes = true;
      if (fd < 0) {
        if (level.read && level.write) continue;
        fd = OpenName(path, (level.write ? O_WRONLY : O_RDONLY) | O_CREAT |
                                O_NONBLOCK);
        if (fd < 0) {
          if (IsPermissionRefusal(errno)) continue;
          RaiseCreateError(errno);
        }
        fd_reads = level.read;
        fd_writes = level.write;
      }
      // Records live only in a plain file: not in a folder, a device or a
      // pipe, and packing must never rename a file over one of those.
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        CloseQuietly(fd);
        if (fd != read_write_fd) CloseQuietly(read_write_fd);
        RaiseError(kPathFileAccessError);
      }
      LockResult result =
          TakeShareLocks(fd, fd_reads, fd_writes, level, sharing, access.locks);
      if (result == LockResult::kHeld) {
        if (fd != read_write_fd) CloseQuietly(read_write_fd);
        opened_fd = fd;
        access.can_read = level.read;
        access.can_write = level.write;
        break;
      }
      if (result == LockResult::kConflict) refused_by_lock = true;
      if (fd != read_write_fd) CloseQuietly(fd);
    }
    if (opened_fd < 0) {
      // Refused by a packing run that holds the old file while it renames
      // the new one over it: once the name has moved on, open it again.
      struct stat refused {
      }, named_now{};
      const bool name_moved = refused_by_lock && read_write_fd >= 0 &&
                              fstat(read_write_fd, &refused) == 0 &&
                              stat(path.c_str(), &named_now) == 0 &&
                              !SameFile(refused, named_now);
      if (name_moved) {
        CloseQuietly(read_write_fd);
        continue;
      }
      if (!refused_by_lock) {
        CloseQuietly(read_write_fd);
        RaiseError(kPathFileAccessError);
      }
      // Which run refuses it, asked of any descriptor of the file.
      const int asking_fd =
          read_write_fd >= 0 ? read_write_fd : OpenName(path, O_RDONLY | O_NONBLOCK);
      const std::string holder = asking_fd >= 0 ? ShareLockHolder(asking_fd) : "";
      CloseQuietly(asking_fd);
      throw QuizdayError(kPermissionDenied, "", HeldByAnotherRun(holder));
    }

    // The name may have been given to another file between the open and the
    // lock (a packing run renaming its work file over it): the lock must
    // stand on the file that now has the name.
    struct stat opened {
    }, named{};
    if (fstat(opened_fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
        SameFile(opened, named)) {
      if (!(access.can_read && access.can_write)) {
        access.refused_error =
            refused_by_lock ? kPermissionDenied : kPathFileAccessError;
        if (refused_by_lock) {
          access.refused_advice = HeldByAnotherRun(ShareLockHolder(opened_fd));
        }
      }
      granted = access;
      return opened_fd;
    }
    CloseQuietly(opened_fd);
  }
  RaiseError(kPermissionDenied);
}

void ReadRecordAt(int fd, double record_number, QuestionRecord& record) {
  double n = RoundToWhole(record_number);
  if (!(n >= 1)) RaiseError(kBadRecordNumber);
  QuestionRecord read;  // zero bytes wherever the file has none
  if (n - 1 <= kLastAddressableRecord) {
    int64_t offset = (static_cast<int64_t>(n) - 1) * kRecordSize;
    ReadAllAt(fd, read.bytes.data(), kRecordSize, offset);
  }
  record = read;
}

void WriteRecordAt(int fd, double record_number, const QuestionRecord& record) {
  double n = RoundToWhole(record_number);
  if (!(n >= 1) || n - 1 > kLastAddressableRecord) {
    RaiseError(kBadRecordNumber);
  }
  int64_t offset = (static_cast<int64_t>(n) - 1) * kRecordSize;
  // A full disk must not leave part of a record behind. The record's blocks
  // are reserved first where the system can, so that it fails before any
  // byte is written; where it cannot, a record that was to lengthen the
  // file is cut off again.
  if (Disk().fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, kRecordSize) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    RaiseError(kDiskFull);
  }
  struct stat before {};
  const bool measured = fstat(fd, &before) == 0;
  int error = WriteAllAt(fd, record.bytes.data(), kRecordSize, offset);
  if (error != 0) {
    if (measured && before.st_size < offset + kRecordSize) {
      // The write's error is the one told, whether or not the cut works.
      const int cut = Disk().ftruncate(fd, before.st_size);
      static_cast<void>(cut);
    }
    RaiseErrno(error);
  }
}

}  // namespace quizday
