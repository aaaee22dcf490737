#include "store/record_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/errors.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

// Whole records in about 64 KiB, so that no record straddles two blocks.
constexpr size_t kBlockSize = (64 * 1024 / kRecordSize) * kRecordSize;
// The blocks of NextRecords: whole records in about 1 MiB.
constexpr size_t kLargeBlockRecords = (1024 * 1024) / kRecordSize;
// Written data is handed to the disk in pieces of this size while the copy
// goes on, so that the flush at the end waits only for the last piece.
constexpr int64_t kWriteBehind = 8 * 1024 * 1024;

}  // namespace

RecordReader::RecordReader(FileTable& files, int file_number)
    : files_(files), fd_(files.RecordDescriptor(file_number, false)) {
  block_.resize(kBlockPadding + kBlockSize + kBlockPadding);
}

void RecordReader::ReadNext() {
  // offset_ is where block_ starts in the file; block_pos_ the next record.
  if (block_pos_ + kRecordSize > block_len_) {
    offset_ += static_cast<int64_t>(block_pos_);
    block_pos_ = 0;
    block_len_ = ReadAllAt(fd_, BlockStart(), kBlockSize, offset_);
  }
  // A record cut short by the end of the file is filled out with zeros.
  size_t present = std::min<size_t>(
      kRecordSize, block_len_ > block_pos_ ? block_len_ - block_pos_ : 0);
  char* out = files_.RecordBuffer.bytes.data();
  std::memcpy(out, BlockStart() + block_pos_, present);
  std::memset(out + present, 0, kRecordSize - present);
  block_pos_ += kRecordSize;
}

std::span<const char> RecordReader::NextRecords(int64_t limit) {
  const size_t block_size = kLargeBlockRecords * kRecordSize;
  if (block_.size() < kBlockPadding + block_size + kBlockPadding) {
    block_.assign(kBlockPadding + block_size + kBlockPadding, 0);
  }
  const size_t records = static_cast<size_t>(
      std::clamp<int64_t>(limit, 0, static_cast<int64_t>(kLargeBlockRecords)));
  if (records == 0) return {};
  const size_t got = ReadAllAt(fd_, BlockStart(), records * kRecordSize, offset_);
  const size_t whole = got / kRecordSize * kRecordSize;
  offset_ += static_cast<int64_t>(whole);
  return {BlockStart(), whole};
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
  WriteBehind(before);
}

void RecordWriter::WritePieces(std::span<const iovec> pieces) {
  if (!block_.empty()) FlushBlock();
  const int64_t before = offset_;
  size_t done = 0;  // of the first piece, by a short write
  while (!pieces.empty()) {
    ssize_t written;
    if (done == 0) {
      const size_t count = std::min<size_t>(pieces.size(), IOV_MAX);
      written = pwritev(fd_, pieces.data(), static_cast<int>(count), offset_);
    } else {
      const iovec rest{static_cast<char*>(pieces.front().iov_base) + done,
                       pieces.front().iov_len - done};
      written = pwritev(fd_, &rest, 1, offset_);
    }
    if (written < 0) {
      if (errno == EINTR) continue;
      // The records wholly written stay; the rest is not tried again.
      RaiseErrno(errno);
    }
    offset_ += written;
    size_t left = done + static_cast<size_t>(written);
    while (!pieces.empty() && left >= pieces.front().iov_len) {
      left -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    done = left;
  }
  WriteBehind(before);
}

void RecordWriter::WriteBehind(int64_t before) {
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
