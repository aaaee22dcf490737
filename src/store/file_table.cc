#include "store/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "console/format.h"
#include "console/program_exit.h"
#include "fs/disk.h"
#include "fs/replace_file.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

// A record file refused with 70 is held by another run's sharing restriction.
void NameRecordFile(QuizdayError& error, std::string_view name) {
  NameFile(error, name);
  if (error.number == kPermissionDenied && error.advice.empty()) {
    error.advice = HeldByAnotherRun("");
  }
}

}  // namespace

FileTable::~FileTable() {
  CloseSetAside();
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
      !files_[SlotIndex(file_number)].open()) {
    RaiseError(kBadFileNumber);
  }
  return files_[SlotIndex(file_number)];
}

FileTable::OpenFile& FileTable::FreeSlot(int file_number) {
  if (file_number < 1 || file_number > kFileCount) RaiseError(kBadFileNumber);
  OpenFile& slot = files_[SlotIndex(file_number)];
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
  slot = std::move(file);
}

void FileTable::OpenRecordFile(std::string_view name, int file_number,
                               Sharing sharing) try {
  OpenFile& slot = FreeSlot(file_number);
  CheckNotOpenElsewhere(name, /*record_or_input=*/true);
  OpenFile file;
  file.name = std::string(name);
  file.is_record = true;
  file.fd = OpenRecordDescriptor(file.name, sharing, file.record);
  Install(slot, std::move(file));
} catch (QuizdayError& error) {
  NameRecordFile(error, name);
  throw;
}

int FileTable::RecordDescriptor(int file_number, bool for_writing) const {
  const OpenFile& file = Get(file_number);
  if (!file.is_record) RaiseError(kBadFileMode);
  if (!(for_writing ? file.record.can_write : file.record.can_read)) {
    throw QuizdayError(file.record.refused_error, "", file.record.refused_advice);
  }
  return file.fd;
}

void FileTable::ReadRecord(int file_number, double record_number) try {
  ReadRecordAt(RecordDescriptor(file_number, false), record_number,
               RecordBuffer);
} catch (QuizdayError& error) {
  NameRecordFile(error, NameOf(file_number));
  throw;
}

void FileTable::WriteRecord(int file_number, double record_number) try {
  WriteRecordAt(RecordDescriptor(file_number, true), record_number,
                RecordBuffer);
} catch (QuizdayError& error) {
  NameRecordFile(error, NameOf(file_number));
  throw;
}

int64_t FileTable::FileLength(int file_number) try {
  OpenFile& file = Get(file_number);
  if (file.text_output()) FlushText(file.fd, file.text);
  struct stat st {};
  if (fstat(file.fd, &st) != 0) RaiseErrno(errno);
  return st.st_size;
} catch (QuizdayError& error) {
  NameFile(error, NameOf(file_number));
  throw;
}

namespace {

// How long an append waits for another quizday's append to end.
constexpr int kAppendWaitMilliseconds = 5000;

// The exclusive lock on the append byte, for as long as it lives.
class AppendLock {
 public:
  explicit AppendLock(int fd) : fd_(fd) {
    for (int waited = 0;; waited += 10) {
      const int error = SetShareLock(fd_, kAppendByte, F_WRLCK);
      if (error == 0) return;
      if (!IsLockConflict(error)) RaiseErrno(error);
      if (waited >= kAppendWaitMilliseconds) {
        throw QuizdayError(kPermissionDenied, "",
                           HeldByAnotherRun("an append in the editor or an IMPORT"));
      }
      usleep(10 * 1000);
    }
  }
  ~AppendLock() { SetShareLock(fd_, kAppendByte, F_UNLCK); }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  int fd_;
};

}  // namespace

double FileTable::AppendRecord(int file_number) {
  const int fd = RecordDescriptor(file_number, true);
  AppendLock lock(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) RaiseErrno(errno);
  // The record after RecordCount as it stands now, rounded as every record
  // number is: 450 bytes (1.5 records) give record 2.
  const double record = RoundToWhole(RecordCount(st.st_size) + 1);
  if (record > kLastRecordNumber) RaiseError(kOverflow);
  WriteRecordAt(fd, record, RecordBuffer);
  SyncRecords(file_number);
  return record;
}

void FileTable::SyncRecords(int file_number) {
  if (Disk().fdatasync(Get(file_number).fd) != 0 && errno != EINVAL) RaiseErrno(errno);
}

void FileTable::OpenTextFile(std::string_view name, int file_number,
                             TextMode mode) try {
  OpenFile& slot = FreeSlot(file_number);
  CheckNotOpenElsewhere(name, /*record_or_input=*/mode == TextMode::kInput);
  OpenFile file;
  file.name = std::string(name);
  file.fd = OpenTextDescriptor(file.name, mode);
  file.text.mode = mode;
  Install(slot, std::move(file));
} catch (QuizdayError& error) {
  NameFile(error, name);
  throw;
}

std::string FileTable::ReadTextLine(int file_number) try {
  OpenFile& file = Get(file_number);
  if (file.is_record || file.text.mode != TextMode::kInput) {
    RaiseError(kBadFileMode);
  }
  return quizday::ReadTextLine(file.fd, file.text);
} catch (QuizdayError& error) {
  NameFile(error, NameOf(file_number));
  throw;
}

void FileTable::WriteFileText(int file_number, std::string_view text,
                              bool line_end) try {
  OpenFile& file = Get(file_number);
  if (!file.text_output()) RaiseError(kBadFileMode);
  AppendText(file.fd, file.text, text, line_end);
} catch (QuizdayError& error) {
  NameFile(error, NameOf(file_number));
  throw;
}

void FileTable::SyncFile(int file_number) try {
  OpenFile& file = Get(file_number);
  if (file.text_output()) FlushText(file.fd, file.text);
  if (Disk().fsync(file.fd) != 0 && errno != EINVAL && errno != EBADF) {
    RaiseErrno(errno);
  }
} catch (QuizdayError& error) {
  NameFile(error, NameOf(file_number));
  throw;
}

void FileTable::Close(OpenFile& file) {
  int error_number = 0;
  if (file.text_output()) {
    try {
      FlushText(file.fd, file.text);
    } catch (const QuizdayError& error) {
      error_number = error.number;
    }
  }
  const bool wrote = file.is_record ? file.record.can_write : file.text_output();
  // Closing the descriptor drops its sharing locks.
  if (close(file.fd) != 0 && wrote && error_number == 0 && errno != EINTR) {
    error_number = ErrorNumberFromErrno(errno);
  }
  std::string name = std::move(file.name);
  file = OpenFile();
  if (error_number != 0) throw QuizdayError(error_number, std::move(name));
}

void FileTable::CloseFile(int file_number) {
  if (file_number < 1 || file_number > kFileCount) RaiseError(kBadFileNumber);
  OpenFile& file = files_[SlotIndex(file_number)];
  if (file.open()) Close(file);
}

void FileTable::CloseAllFiles() {
  std::optional<QuizdayError> first_error;
  for (OpenFile& file : files_) {
    if (!file.open()) continue;
    try {
      Close(file);
    } catch (const QuizdayError& error) {
      if (!first_error) first_error = error;
    }
  }
  if (first_error) throw *first_error;
}

bool FileTable::IsOpen(int file_number) const {
  return file_number >= 1 && file_number <= kFileCount &&
         files_[SlotIndex(file_number)].open();
}

int FileTable::Descriptor(int file_number) const { return Get(file_number).fd; }

bool FileTable::Holds(dev_t device, ino_t inode) const {
  for (const OpenFile& file : files_) {
    if (file.open() && file.device == device && file.inode == inode) return true;
  }
  return false;
}

std::string FileTable::NameOf(int file_number) const {
  return IsOpen(file_number) ? files_[SlotIndex(file_number)].name : std::string();
}

void FileTable::LockExclusively(int file_number) {
  OpenFile& file = Get(file_number);
  if (!file.is_record) RaiseError(kBadFileMode);
  LockBothExclusively(file.fd, file.record.locks);
}

void FileTable::SetAside(int file_number) {
  OpenFile& file = Get(file_number);
  CloseSetAside();
  set_aside_fd_ = file.fd;
  file = OpenFile{};
}

void FileTable::CloseSetAside() {
  // Nothing was written through it, so its close has nothing to report.
  if (set_aside_fd_ >= 0) close(set_aside_fd_);
  set_aside_fd_ = -1;
}

void EndProgram(FileTable& files) {
  files.CloseAllFiles();
  throw ProgramEnd{kExitSuccess};
}

}  // namespace quizday
