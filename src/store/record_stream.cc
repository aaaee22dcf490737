#include "store/record_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/errors.h"
#include "store/whole_io.h"

namespace quizday {
namespace {

// Whole records in about 64 KiB, so that no record straddles two blocks.
constexpr size_t kBlockSize = (64 * 1024 / kRecordSize) * kRecordSize;
// Written data is handed to the disk in pieces of this size while the copy
// goes on, so that the flush at the end waits only for the last piece.
constexpr int64_t kWriteBehind = 8 * 1024 * 1024;

}  // namespace

RecordReader::RecordReader(FileTable& files, int file_number)
    : files_(files), fd_(files.RecordDescriptor(file_number, false)) {
  block_.resize(kBlockSize);
}

void RecordReader::ReadNext() {
  // offset_ is where block_ starts in the file; block_pos_ the next record.
  if (block_pos_ + kRecordSize > block_len_) {
    offset_ += static_cast<int64_t>(block_pos_);
    block_pos_ = 0;
    block_len_ = ReadAllAt(fd_, block_.data(), block_.size(), offset_);
  }
  // A record cut short by the end of the file is filled out with zeros.
  size_t present = std::min<size_t>(
      kRecordSize, block_len_ > block_pos_ ? block_len_ - block_pos_ : 0);
  char* out = files_.RecordBuffer.bytes.data();
  std::memcpy(out, block_.data() + block_pos_, present);
  std::memset(out + present, 0, kRecordSize - present);
  block_pos_ += kRecordSize;
}

RecordWriter::RecordWriter(FileTable& files, int file_number)
    : files_(files), fd_(files.RecordDescriptor(file_number, true)) {
  block_.reserve(kBlockSize);
}

void RecordWriter::WriteNext() {
  const auto& bytes = files_.RecordBuffer.bytes;
  block_.insert(block_.end(), bytes.begin(), bytes.end());
  if (block_.size() >= kBlockSize) FlushBlock();
}

void RecordWriter::FlushBlock() {
  const int error = WriteAllAt(fd_, block_.data(), block_.size(), offset_);
  if (error != 0) {
    // The records wholly written stay; the rest is not tried again.
    block_.clear();
    RaiseErrno(error);
  }
  const int64_t before = offset_;
  offset_ += static_cast<int64_t>(block_.size());
  block_.clear();
  if (before / kWriteBehind != offset_ / kWriteBehind) {
    // Only a head start for the fsync of Finish, which still checks it all;
    // pages already on their way are passed over, and a file system that
    // cannot do this loses nothing by it.
    sync_file_range(fd_, 0, offset_, SYNC_FILE_RANGE_WRITE);
  }
}

void RecordWriter::Finish() {
  FlushBlock();
  if (fsync(fd_) != 0 && errno != EINVAL) {
    RaiseErrno(errno);
  }
}

}  // namespace quizday
