#include "store/question_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "console/format.h"
#include "console/program_exit.h"
#include "store/share_locks.h"
#include "store/whole_io.h"

namespace quizday {
namespace {

constexpr size_t kTextBlock = 64 * 1024;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfFileMark = 26;
// A file renamed over its name between our open and our lock is opened again;
// this many times in a row means something keeps replacing it.
constexpr int kMaxReopens = 100;
// The last record number whose bytes lie within a 64-bit file offset.
constexpr double kLastAddressableRecord = static_cast<double>(
    (std::numeric_limits<int64_t>::max() - kRecordSize) / kRecordSize);

struct FileId {
  dev_t device;
  ino_t inode;
};

// Every file open in any FileTable of the process, for delete and rename.
std::vector<FileId>& OpenFileIds() {
  static std::vector<FileId> ids;
  return ids;
}

bool IsOpenInProcess(dev_t device, ino_t inode) {
  return std::any_of(OpenFileIds().begin(), OpenFileIds().end(),
                     [&](const FileId& id) {
                       return id.device == device && id.inode == inode;
                     });
}

void ForgetOpenFileId(dev_t device, ino_t inode) {
  auto& ids = OpenFileIds();
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (it->device == device && it->inode == inode) {
      ids.erase(it);
      return;
    }
  }
}

// Errors that refuse an access the file's permissions do not grant.
bool IsPermissionRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ETXTBSY;
}

int OpenName(const std::string& name, int flags) {
  int fd;
  do {
    fd = open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An open that may create the file: a missing name there means a missing
// directory on the way.
[[noreturn]] void RaiseCreateError(int error) {
  RaiseError(error == ENOENT ? kPathNotFound : ErrorNumberFromErrno(error));
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

struct Access {
  bool read;
  bool write;
};

enum class LockResult { kHeld, kConflict, kCannotHold };

// Takes the sharing locks of an open with the given access and denials. A
// shared lock the descriptor's mode cannot take is only asked about, so that
// a write-only file still honours other programs' denials.
LockResult TakeShareLocks(int fd, bool fd_reads, bool fd_writes, Access access,
                          Sharing sharing, std::array<short, 2>& held) {
  const off_t bytes[2] = {kReadAccessByte, kWriteAccessByte};
  const bool has[2] = {access.read, access.write};
  const bool denies[2] = {sharing == Sharing::kDenyRead,
                          sharing == Sharing::kDenyWrite};
  held = {F_UNLCK, F_UNLCK};
  auto release = [&] {
    for (int i = 0; i < 2; ++i) {
      if (held[i] != F_UNLCK) SetShareLock(fd, bytes[i], F_UNLCK);
    }
    held = {F_UNLCK, F_UNLCK};
  };
  for (int i = 0; i < 2; ++i) {
    short type = denies[i] ? F_WRLCK : has[i] ? F_RDLCK : F_UNLCK;
    if (type == F_UNLCK) continue;
    if (type == F_WRLCK && !fd_writes) {
      release();
      return LockResult::kCannotHold;
    }
    if (type == F_RDLCK && !fd_reads) {
      if (ShareLockRefused(fd, bytes[i], F_RDLCK)) {
        release();
        return LockResult::kConflict;
      }
      continue;
    }
    int error = SetShareLock(fd, bytes[i], type);
    if (error == 0) {
      held[i] = type;
      continue;
    }
    release();
    if (IsLockConflict(error)) return LockResult::kConflict;
    if (error == EBADF) return LockResult::kCannotHold;
    RaiseError(ErrorNumberFromErrno(error));
  }
  return LockResult::kHeld;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int ErrorNumberFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EEXIST:
    case ENOTEMPTY:
      return kFileAlreadyExists;
    case EXDEV:
      return kRenameAcrossDisks;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case ENAMETOOLONG:
      return kBadFileName;
    case EIO:
      return kDeviceIoError;
    case EAGAIN:
    case ENOLCK:
      return kPermissionDenied;
    case ENOMEM:
      return kOutOfMemory;
    case ENXIO:
    case ENODEV:
      return 68;  // Device unavailable
    case EBADF:
      return kBadFileNumber;
    default:
      return kPathFileAccessError;
  }
}

FileTable::~FileTable() {
  for (OpenFile& file : files_) {
    try {
      if (file.open()) Close(file);
    } catch (const QuizdayError&) {
      // Too late to report: the run is over.
    }
  }
}

FileTable::OpenFile& FileTable::Get(int file_number) {
  return const_cast<OpenFile&>(std::as_const(*this).Get(file_number));
}

const FileTable::OpenFile& FileTable::Get(int file_number) const {
  if (file_number < 1 || file_number > kFileCount ||
      !files_[file_number - 1].open()) {
    RaiseError(kBadFileNumber);
  }
  return files_[file_number - 1];
}

FileTable::OpenFile& FileTable::FreeSlot(int file_number) {
  if (file_number < 1 || file_number > kFileCount) RaiseError(kBadFileNumber);
  OpenFile& slot = files_[file_number - 1];
  if (slot.open()) RaiseError(kFileAlreadyOpen);
  return slot;
}

void FileTable::CheckNotOpenElsewhere(std::string_view name,
                                      bool record_or_input) {
  std::string path(name);
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  for (const OpenFile& file : files_) {
    if (!file.open()) continue;
    bool same = file.name == path ||
                (exists && file.device == st.st_dev && file.inode == st.st_ino);
    if (same && !(record_or_input && file.record_or_input())) {
      RaiseError(kFileAlreadyOpen);
    }
  }
}

void FileTable::Install(OpenFile& slot, OpenFile&& file) {
  struct stat st {};
  if (fstat(file.fd, &st) == 0) {
    file.device = st.st_dev;
    file.inode = st.st_ino;
  }
  OpenFileIds().push_back({file.device, file.inode});
  slot = std::move(file);
}

void FileTable::OpenRecordFile(std::string_view name, int file_number,
                               Sharing sharing) {
  OpenFile& slot = FreeSlot(file_number);
  CheckNotOpenElsewhere(name, /*record_or_input=*/true);
  const std::string path(name);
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
    if (g_after_record_open_for_test != nullptr) g_after_record_open_for_test();

    OpenFile file;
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
          TakeShareLocks(fd, fd_reads, fd_writes, level, sharing, file.locks);
      if (result == LockResult::kHeld) {
        if (fd != read_write_fd) CloseQuietly(read_write_fd);
        file.fd = fd;
        file.can_read = level.read;
        file.can_write = level.write;
        break;
      }
      if (result == LockResult::kConflict) refused_by_lock = true;
      if (fd != read_write_fd) CloseQuietly(fd);
    }
    if (file.fd < 0) {
      // Refused by a packing run that holds the old file while it renames
      // the new one over it: once the name has moved on, open it again.
      struct stat refused {
      }, named_now{};
      const bool name_moved = refused_by_lock && read_write_fd >= 0 &&
                              fstat(read_write_fd, &refused) == 0 &&
                              stat(path.c_str(), &named_now) == 0 &&
                              !SameFile(refused, named_now);
      CloseQuietly(read_write_fd);
      if (name_moved) continue;
      RaiseError(refused_by_lock ? kPermissionDenied : kPathFileAccessError);
    }

    // The name may have been given to another file between the open and the
    // lock (a packing run renaming its work file over it): the lock must
    // stand on the file that now has the name.
    struct stat opened {
    }, named{};
    if (fstat(file.fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
        SameFile(opened, named)) {
      file.name = path;
      file.is_record = true;
      if (!(file.can_read && file.can_write)) {
        file.refused_error =
            refused_by_lock ? kPermissionDenied : kPathFileAccessError;
      }
      Install(slot, std::move(file));
      return;
    }
    CloseQuietly(file.fd);
  }
  RaiseError(kPermissionDenied);
}

void FileTable::ReadRecord(int file_number, double record_number) {
  OpenFile& file = Get(file_number);
  if (!file.is_record) RaiseError(kBadFileMode);
  if (!file.can_read) RaiseError(file.refused_error);
  double n = RoundToWhole(record_number);
  if (!(n >= 1)) RaiseError(kBadRecordNumber);
  QuestionRecord record;  // zero bytes wherever the file has none
  if (n - 1 <= kLastAddressableRecord) {
    int64_t offset = (static_cast<int64_t>(n) - 1) * kRecordSize;
    ReadAllAt(file.fd, record.bytes.data(), kRecordSize, offset);
  }
  RecordBuffer = record;
}

void FileTable::WriteRecord(int file_number, double record_number) {
  OpenFile& file = Get(file_number);
  if (!file.is_record) RaiseError(kBadFileMode);
  if (!file.can_write) RaiseError(file.refused_error);
  double n = RoundToWhole(record_number);
  if (!(n >= 1) || n - 1 > kLastAddressableRecord) {
    RaiseError(kBadRecordNumber);
  }
  int64_t offset = (static_cast<int64_t>(n) - 1) * kRecordSize;
  // A full disk must not leave part of a record behind. The record's blocks
  // are reserved first where the system can, so that it fails before any
  // byte is written; where it cannot, a record that was to lengthen the
  // file is cut off again.
  if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, offset, kRecordSize) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    RaiseError(kDiskFull);
  }
  struct stat before {};
  const bool measured = fstat(file.fd, &before) == 0;
  int error =
      WriteAllAt(file.fd, RecordBuffer.bytes.data(), kRecordSize, offset);
  if (error != 0) {
    if (measured && before.st_size < offset + kRecordSize) {
      (void)ftruncate(file.fd, before.st_size);
    }
    RaiseError(ErrorNumberFromErrno(error));
  }
}

int64_t FileTable::FileLength(int file_number) {
  OpenFile& file = Get(file_number);
  if (!file.is_record && file.text_mode == TextMode::kOutput) Flush(file);
  struct stat st {};
  if (fstat(file.fd, &st) != 0) RaiseError(ErrorNumberFromErrno(errno));
  return st.st_size;
}

void FileTable::OpenTextFile(std::string_view name, int file_number,
                             TextMode mode) {
  OpenFile& slot = FreeSlot(file_number);
  const bool input = mode == TextMode::kInput;
  CheckNotOpenElsewhere(name, /*record_or_input=*/input);
  const std::string path(name);
  // Input is read only from a plain file: a device such as /dev/zero would
  // be read without end, and the open of a pipe would wait for a writer.
  int fd = OpenName(path, input ? O_RDONLY | O_NONBLOCK
                                : O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    if (input) RaiseError(ErrorNumberFromErrno(errno));
    RaiseCreateError(errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (input && !S_ISREG(st.st_mode))) {
    CloseQuietly(fd);
    RaiseError(kPathFileAccessError);
  }
  OpenFile file;
  file.fd = fd;
  file.name = path;
  file.text_mode = mode;
  file.can_read = input;
  file.can_write = !input;
  file.refused_error = kBadFileMode;
  file.locks = {F_UNLCK, F_UNLCK};
  Install(slot, std::move(file));
}

namespace {

// The next byte of a text file, -1 at its end. Zero bytes are not there; the
// first byte 26 ends the file for good.
int PeekTextByte(int fd, std::vector<char>& buffer, size_t& pos, bool& at_end) {
  for (;;) {
    if (at_end) return -1;
    if (pos == buffer.size()) {
      buffer.resize(kTextBlock);
      ssize_t got;
      do {
        got = read(fd, buffer.data(), buffer.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        int error = errno;
        buffer.clear();
        pos = 0;
        RaiseError(ErrorNumberFromErrno(error));
      }
      buffer.resize(static_cast<size_t>(got));
      pos = 0;
      if (got == 0) {
        at_end = true;
        return -1;
      }
    }
    unsigned char c = static_cast<unsigned char>(buffer[pos]);
    if (c == 0) {
      ++pos;
      continue;
    }
    if (c == kEndOfFileMark) {
      at_end = true;
      return -1;
    }
    return c;
  }
}

}  // namespace

std::string FileTable::ReadTextLine(int file_number) {
  OpenFile& file = Get(file_number);
  if (file.is_record || file.text_mode != TextMode::kInput) {
    RaiseError(kBadFileMode);
  }
  auto peek = [&] {
    return PeekTextByte(file.fd, file.buffer, file.buffer_pos, file.at_end);
  };
  if (peek() < 0) RaiseError(kInputPastEnd);
  std::string line;
  // A byte 13 straight after a 10 that is part of the text is text as well.
  bool after_text_line_feed = false;
  for (int c; (c = peek()) >= 0;) {
    ++file.buffer_pos;
    if (c == kCarriageReturn && !after_text_line_feed) {
      if (peek() == kLineFeed) ++file.buffer_pos;
      return line;
    }
    line.push_back(static_cast<char>(c));
    after_text_line_feed = c == kLineFeed;
  }
  return line;  // the last line, without a line end
}

void FileTable::WriteFileText(int file_number, std::string_view text,
                              bool line_end) {
  OpenFile& file = Get(file_number);
  if (file.is_record || file.text_mode != TextMode::kOutput) {
    RaiseError(kBadFileMode);
  }
  file.buffer.insert(file.buffer.end(), text.begin(), text.end());
  if (line_end) {
    file.buffer.push_back(static_cast<char>(kCarriageReturn));
    file.buffer.push_back(static_cast<char>(kLineFeed));
  }
  if (file.buffer.size() >= kTextBlock) Flush(file);
}

void FileTable::Flush(OpenFile& file) {
  if (file.buffer.empty()) return;
  int error = WriteAll(file.fd, file.buffer.data(), file.buffer.size());
  // What failed is not written again at the close.
  file.buffer.clear();
  if (error != 0) RaiseError(ErrorNumberFromErrno(error));
}

void FileTable::SyncFile(int file_number) {
  OpenFile& file = Get(file_number);
  if (!file.is_record && file.text_mode == TextMode::kOutput) Flush(file);
  if (fsync(file.fd) != 0 && errno != EINVAL && errno != EBADF) {
    RaiseError(ErrorNumberFromErrno(errno));
  }
}

void FileTable::Close(OpenFile& file) {
  int error_number = 0;
  if (!file.is_record && file.text_mode == TextMode::kOutput) {
    try {
      Flush(file);
    } catch (const QuizdayError& error) {
      error_number = error.number;
    }
  }
  bool wrote = file.can_write;
  // Closing the descriptor drops its sharing locks.
  if (close(file.fd) != 0 && wrote && error_number == 0 && errno != EINTR) {
    error_number = ErrorNumberFromErrno(errno);
  }
  ForgetOpenFileId(file.device, file.inode);
  file = OpenFile();
  if (error_number != 0) RaiseError(error_number);
}

void FileTable::CloseFile(int file_number) {
  if (file_number < 1 || file_number > kFileCount) RaiseError(kBadFileNumber);
  OpenFile& file = files_[file_number - 1];
  if (file.open()) Close(file);
}

void FileTable::CloseAllFiles() {
  int first_error = 0;
  for (OpenFile& file : files_) {
    if (!file.open()) continue;
    try {
      Close(file);
    } catch (const QuizdayError& error) {
      if (first_error == 0) first_error = error.number;
    }
  }
  if (first_error != 0) RaiseError(first_error);
}

bool FileTable::IsOpen(int file_number) const {
  return file_number >= 1 && file_number <= kFileCount &&
         files_[file_number - 1].open();
}

int FileTable::Descriptor(int file_number) const { return Get(file_number).fd; }

void FileTable::LockExclusively(int file_number) {
  OpenFile& file = Get(file_number);
  if (!file.is_record) RaiseError(kBadFileMode);
  const off_t bytes[2] = {kReadAccessByte, kWriteAccessByte};
  for (int i = 0; i < 2; ++i) {
    int error = SetShareLock(file.fd, bytes[i], F_WRLCK);
    if (error == 0) continue;
    // Back to the locks of the open; giving up an exclusive lock, or taking
    // back one held before, cannot be refused.
    for (int j = 0; j < i; ++j) SetShareLock(file.fd, bytes[j], file.locks[j]);
    if (IsLockConflict(error)) RaiseError(kPermissionDenied);
    if (error == EBADF) RaiseError(kPathFileAccessError);
    RaiseError(ErrorNumberFromErrno(error));
  }
  file.locks = {F_WRLCK, F_WRLCK};
}

void FileTable::DeleteFile(std::string_view name) {
  const std::string path(name);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) RaiseError(ErrorNumberFromErrno(errno));
  if (IsOpenInProcess(st.st_dev, st.st_ino)) RaiseError(kFileAlreadyOpen);
  if (unlink(path.c_str()) != 0) RaiseError(ErrorNumberFromErrno(errno));
}

void FileTable::RenameFile(std::string_view old_name,
                           std::string_view new_name) {
  const std::string from(old_name), to(new_name);
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) RaiseError(ErrorNumberFromErrno(errno));
  if (IsOpenInProcess(st.st_dev, st.st_ino)) RaiseError(kFileAlreadyOpen);
  auto raise = [](int error) {
    // The old name was there a moment ago: a missing name is the new one's
    // directory.
    RaiseError(error == ENOENT ? kPathNotFound : ErrorNumberFromErrno(error));
  };
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) raise(errno);
  // A file system that cannot refuse to replace in the rename itself.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) != 0) raise(errno);
    return;
  }
  if (errno == EEXIST) RaiseError(kFileAlreadyExists);
  struct stat existing {};
  if (lstat(to.c_str(), &existing) == 0) RaiseError(kFileAlreadyExists);
  if (rename(from.c_str(), to.c_str()) != 0) raise(errno);
}

}  // namespace quizday
