#include "transfer/transfer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/errors.h"
#include "console/format.h"
#include "fs/disk.h"
#include "fs/replace_file.h"
#include "fs/whole_io.h"
#include "store/record_stream.h"
#include "transfer/csv_reader.h"
#include "transfer/csv_writer.h"

namespace quizday {
namespace {

constexpr size_t kOutputBlock = 64 * 1024;
// New records are written in blocks of about 1 MiB.
constexpr size_t kBlockRecords = (1 << 20) / kRecordSize;
// Room is reserved for the new records in one go where the input's length
// tells how much it will take (a file on standard input), otherwise in steps
// that double from this size, so that the file system is asked a few times,
// never once a block.
constexpr int64_t kFirstReservation = 8 << 20;

// The work file of an import: the old records, then the new ones. Removed
// unless it has taken the question file's name.
class ImportWorkFile {
 public:
  // `expected` is how many bytes of new records the input looks like it
  // holds, 0 when that is not known.
  ImportWorkFile(int old_fd, int64_t old_length, int64_t expected)
      : old_fd_(old_fd),
        old_length_(old_length),
        end_(old_length),
        reserved_(old_length),
        first_step_(expected > 0 ? expected + expected / 16 : kFirstReservation) {}

  void Append(const char* data, size_t size) {
    if (!work_) Create();
    Reserve(end_ + static_cast<int64_t>(size));
    work_->WriteAt(data, size, end_);
    end_ += static_cast<int64_t>(size);
    work_->WroteTo(end_);
  }

  bool created() const { return work_.has_value(); }

  // Takes out the new records that `next_dropped` names, in increasing order
  // by their number from the record at byte `from` (-1 ends the list), and
  // moves the rest up in blocks; those before the first named stay put.
  void DropRecords(int64_t from, const std::function<int64_t()>& next_dropped) {
    int64_t dropped = next_dropped();
    if (dropped < 0) return;
    const int fd = work_->descriptor();
    int64_t number = dropped;
    int64_t read_at = from + dropped * kRecordSize;
    int64_t write_at = read_at;
    std::vector<char> block(kBlockRecords * kRecordSize);
    while (read_at < end_) {
      const size_t want =
          static_cast<size_t>(std::min<int64_t>(end_ - read_at, std::ssize(block)));
      const size_t got = ReadAllAt(fd, block.data(), want, read_at);
      if (got != want) RaiseError(kDeviceIoError);
      size_t kept = 0;
      for (size_t r = 0; r < got; r += kRecordSize, ++number) {
        if (number == dropped) {
          dropped = next_dropped();
          continue;
        }
        if (kept != r) std::memmove(block.data() + kept, block.data() + r, kRecordSize);
        kept += kRecordSize;
      }
      work_->WriteAt(block.data(), kept, write_at);
      read_at += static_cast<int64_t>(got);
      write_at += static_cast<int64_t>(kept);
    }
    end_ = write_at;
  }

  // Flushes the work file and gives it the question file's name, mode and
  // owner.
  void Commit() {
    if (Disk().ftruncate(work_->descriptor(), end_) != 0) RaiseErrno(errno);
    work_->Finish();
    work_->Commit();
  }

 private:
  // A new file of our own under the name, never a link or a file that was
  // there already, holding a copy of the old records.
  void Create() {
    // The import holds the question file itself, with others kept from
    // writing it.
    work_.emplace(kQuestionFileName, nullptr,
                  ReplacementOptions{.work_name = kWorkFileName, .target_held = true});
    CopyOldRecords();
  }

  void CopyOldRecords() {
    if (end_ == 0) return;
    const int fd = work_->descriptor();
    // A clone shares the old file's blocks where the file system can.
    if (ioctl(fd, FICLONE, old_fd_) == 0) return;
    int64_t done = 0;
    loff_t in = 0, out = 0;
    while (done < end_) {
      const ssize_t got = Disk().copy_file_range(old_fd_, &in, fd, &out,
                                          static_cast<size_t>(end_ - done), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    if (done == end_) return;
    if (done == 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
        errno != EOPNOTSUPP) {
      RaiseErrno(errno);
    }
    // Copied through this process where the kernel will not.
    std::vector<char> block(1 << 20);
    while (done < end_) {
      const size_t want =
          static_cast<size_t>(std::min<int64_t>(end_ - done, 1 << 20));
      const size_t got = ReadAllAt(old_fd_, block.data(), want, done);
      if (got == 0) RaiseError(kDeviceIoError);  // the old file shrank
      work_->WriteAt(block.data(), got, done);
      done += static_cast<int64_t>(got);
    }
  }

  void Reserve(int64_t needed) {
    const int fd = work_->descriptor();
    if (needed <= reserved_ || !reserving_) return;
    const int64_t step = std::max(first_step_, reserved_ - old_length_);
    int64_t target = std::max(needed, reserved_ + step);
    int error = 0;
    for (;;) {
      // fallocate(2), not posix_fallocate: where the file system cannot
      // reserve, it says so instead of writing zeros block by block.
      error = Disk().fallocate(fd, 0, reserved_, target - reserved_) == 0 ? 0 : errno;
      if (error == EINTR) continue;
      if (error != ENOSPC || target == needed) break;
      target = needed;  // the whole step does not fit; what is due may
    }
    if (error == 0) {
      reserved_ = target;
    } else if (error == EOPNOTSUPP || error == EINVAL) {
      reserving_ = false;  // the writes find the space themselves
    } else {
      RaiseErrno(error);
    }
  }

  int old_fd_;
  std::optional<FileReplacement> work_;
  int64_t old_length_;
  int64_t end_;
  int64_t reserved_;
  int64_t first_step_;
  bool reserving_ = true;
};

}  // namespace

int64_t ExportQuestions(FileTable& files,
                        const std::function<void(std::string_view)>& out) {
  // Opening a record file creates it; an export must not.
  struct stat st {};
  if (stat(kQuestionFileName, &st) != 0) {
    RaiseError(errno == ENOENT ? kFileNotFound : ErrorNumberFromErrno(errno));
  }
  files.OpenRecordFile(kQuestionFileName, 1);
  const int64_t whole_records = files.FileLength(1) / kRecordSize;
  RecordReader reader(files, 1);
  // One buffer for all the output, handed on in blocks; a row is at most a
  // few kilobytes of UTF-8.
  std::string text;
  text.reserve(kOutputBlock + 4096);
  text = kCsvHeader;
  int64_t rows = 0;
  for (int64_t left = whole_records; left > 0;) {
    const std::span<const char> block = reader.NextRecords(left);
    if (block.empty()) break;  // the file was cut short meanwhile
    left -= static_cast<int64_t>(block.size() / kRecordSize);
    for (size_t at = 0; at < block.size(); at += kRecordSize) {
      const std::span<const char> record = block.subspan(at, kRecordSize);
      if (record[0] == ' ') continue;  // deleted
      AppendQuestionCsvRow(text, record.first(kFieldSize), record.last(kFieldSize));
      ++rows;
      if (text.size() >= kOutputBlock) {
        out(text);
        text.clear();
      }
    }
  }
  files.CloseFile(1);
  out(text);
  return rows;
}

ImportReport ImportQuestions(
    FileTable& files, ByteInput& input, const ImportOptions& options,
    const ProblemSink& problem) {
  struct stat st {};
  const bool existed = stat(kQuestionFileName, &st) == 0;
  files.OpenRecordFile(kQuestionFileName, 1, Sharing::kDenyWrite);
  const int old_fd = files.RecordDescriptor(1, false);
  const int64_t length = files.FileLength(1);
  // A question file made here for an import that adds nothing goes again,
  // but only while the name still stands for that empty file: one renamed
  // into its place meanwhile stays.
  bool keep_file = existed;
  struct stat made {};
  if (fstat(old_fd, &made) != 0) keep_file = true;
  struct CloseOnExit {
    FileTable& files;
    const bool& keep_file;
    const struct stat& made;
    ~CloseOnExit() {
      struct stat now {};
      const bool still_ours =
          !keep_file && lstat(kQuestionFileName, &now) == 0 &&
          SameFile(now, made) && S_ISREG(now.st_mode) && now.st_size == 0;
      if (still_ours) Disk().unlinkat(AT_FDCWD, kQuestionFileName, 0);
      if (files.IsOpen(1)) {
        try {
          files.CloseFile(1);
        } catch (const QuizdayError&) {
        }
      }
    }
  } close_on_exit{files, keep_file, made};

  QuestionImporter importer(options);
  if (length % kRecordSize != 0) {
    problem({0, "", std::string(kQuestionFileName) + " ends in a piece of " +
                   std::to_string(length % kRecordSize) +
                   " bytes, shorter than a record; pack the file first (EDIT, "
                   "then Q)"});
    ImportReport report;
    report.rejected = true;
    return report;
  }

  // The questions there already, unless they are not compared.
  if (!options.keep_duplicates && length > 0) {
    RecordReader reader(old_fd);
    for (int64_t left = length / kRecordSize; left > 0;) {
      const std::span<const char> block = reader.NextRecords(left);
      if (block.empty()) break;  // cut short meanwhile
      for (size_t r = 0; r < block.size(); r += kRecordSize) {
        if (block[r] != ' ') {
          importer.AddExisting({block.data() + r, static_cast<size_t>(kFieldSize)});
        }
      }
      left -= static_cast<int64_t>(block.size() / kRecordSize);
    }
  }

  // From a file, the new records' size is about the input's length times
  // the records per byte of its first block.
  int64_t expected = 0;
  if (const int64_t size = input.FileSize(); size > 0) {
    const std::string_view start = input.Ahead(ByteInput::kBlockSize);
    const auto lines = std::count(start.begin(), start.end(), '\n');
    if (!start.empty()) {
      expected = static_cast<int64_t>(static_cast<double>(size) *
                                      static_cast<double>(lines) /
                                      static_cast<double>(start.size())) *
                 kRecordSize;
    }
  }
  ImportWorkFile work(old_fd, length, expected);
  std::vector<char> block(kBlockRecords * kRecordSize);
  size_t filled = 0;
  // Rows whose duplicates are told only after the input (CheckedRow::pending)
  // are written as the others; those found to be duplicates are then taken
  // out of the work file, before it is flushed and renamed.
  int64_t added = 0;
  int64_t first_pending = -1;
  auto flush = [&] {
    if (filled > 0 && !importer.Rejecting()) work.Append(block.data(), filled);
    filled = 0;
  };
  const ImportReport report = importer.Run(
      input,
      [&](const CheckedRow& row) {
        if (importer.Rejecting()) return;
        if (row.pending && first_pending < 0) first_pending = added;
        ++added;
        std::span<char> record(block.data() + filled, kRecordSize);
        AssignFixed(record.first(kFieldSize), row.question);
        AssignFixed(record.last(kFieldSize), row.answer);
        filled += kRecordSize;
        if (filled == block.size()) flush();
      },
      problem);
  if (!report.rejected && report.imported > 0) {
    flush();
    if (first_pending >= 0) {
      work.DropRecords(length + first_pending * kRecordSize,
                       [&] { return importer.NextDropped(); });
    }
    work.Commit();
    keep_file = true;
  } else if (!report.rejected) {
    keep_file = true;  // a valid input that adds nothing
  }
  return report;
}

}  // namespace quizday
