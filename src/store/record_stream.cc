#include "store/record_stream.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

// Whole records in about 64 KiB, so that no record straddles two blocks.
constexpr size_t kBlockSize = (64 * 1024 / kRecordSize) * kRecordSize;

}  // namespace

RecordReader::RecordReader(FileTable& files, int file_number)
    : files_(&files), fd_(files.RecordDescriptor(file_number, false)) {}

RecordReader::RecordReader(int fd, int64_t first)
    : fd_(fd), offset_(first * kRecordSize) {}

void RecordReader::ReadNext() {
  if (block_.empty()) block_.resize(kBlockPadding + kBlockSize + kBlockPadding);
  // offset_ is where block_ starts in the file; block_pos_ the next record.
  if (block_pos_ + kRecordSize > block_len_) {
    offset_ += static_cast<int64_t>(block_pos_);
    block_pos_ = 0;
    block_len_ = ReadAllAt(fd_, BlockStart(), kBlockSize, offset_);
  }
  // A record cut short by the end of the file is filled out with zeros.
  size_t present = std::min<size_t>(
      kRecordSize, block_len_ > block_pos_ ? block_len_ - block_pos_ : 0);
  char* out = files_->RecordBuffer.bytes.data();
  std::memcpy(out, BlockStart() + block_pos_, present);
  std::memset(out + present, 0, kRecordSize - present);
  block_pos_ += kRecordSize;
}

std::span<const char> RecordReader::NextRecords(int64_t limit) {
  const size_t records = static_cast<size_t>(
      std::clamp<int64_t>(limit, 0, RecordReader::kBlockRecords));
  if (records == 0) return {};
  if (block_.size() < kBlockPadding + records * kRecordSize + kBlockPadding) {
    block_.assign(kBlockPadding + records * kRecordSize + kBlockPadding, 0);
  }
  const size_t got = ReadAllAt(fd_, BlockStart(), records * kRecordSize, offset_);
  const size_t whole = got / kRecordSize * kRecordSize;
  offset_ += static_cast<int64_t>(whole);
  return {BlockStart(), whole};
}

RecordWriter::RecordWriter(FileReplacement& replacement)
    : replacement_(replacement), fd_(replacement.descriptor()) {
  block_.reserve(kBlockSize);
}

void RecordWriter::WriteNext(const QuestionRecord& record) {
  block_.insert(block_.end(), record.bytes.begin(), record.bytes.end());
  if (block_.size() >= kBlockSize) FlushBlock();
}

void RecordWriter::FlushBlock() {
  if (block_.empty()) return;
  const int error = WriteAllAt(fd_, block_.data(), block_.size(), offset_);
  if (error != 0) {
    // The records wholly written stay; the rest is not tried again.
    block_.clear();
    RaiseErrno(error);
  }
  offset_ += static_cast<int64_t>(block_.size());
  block_.clear();
  replacement_.WroteTo(offset_);
}

void RecordWriter::WritePieces(std::span<const iovec> pieces) {
  FlushBlock();
  size_t done = 0;  // of the first piece, by a short write
  while (!pieces.empty()) {
    ssize_t written;
    if (done == 0) {
      const size_t count = std::min<size_t>(pieces.size(), IOV_MAX);
      written = Disk().pwritev(fd_, pieces.data(), static_cast<int>(count), offset_);
    } else {
      const iovec rest{static_cast<char*>(pieces.front().iov_base) + done,
                       pieces.front().iov_len - done};
      written = Disk().pwritev(fd_, &rest, 1, offset_);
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
  replacement_.WroteTo(offset_);
}

void RecordWriter::CopyPiece(int from_fd, int64_t from_offset,
                             std::span<const char> bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  if (clone_block_ == 0) {
    struct stat about {};
    clone_block_ = fstat(fd_, &about) == 0 && about.st_blksize > 0 ? about.st_blksize : -1;
  }
  // Only whole blocks of the file system, at the same place within a block
  // in both files, can be shared; the bytes before and after are written.
  const int64_t block = clone_block_;
  if (block > 0 && (from_offset - offset_) % block == 0) {
    const int64_t head = (block - from_offset % block) % block;
    const int64_t middle = std::max<int64_t>(size - head, 0) / block * block;
    if (middle >= kCloneAtLeast) {
      file_clone_range range{};
      range.src_fd = from_fd;
      range.src_offset = static_cast<uint64_t>(from_offset + head);
      range.src_length = static_cast<uint64_t>(middle);
      range.dest_offset = static_cast<uint64_t>(offset_ + head);
      if (ioctl(fd_, FICLONERANGE, &range) == 0) {
        const iovec head_piece{const_cast<char*>(bytes.data()), static_cast<size_t>(head)};
        if (head > 0) WritePieces({&head_piece, 1});
        offset_ += middle;
        const iovec tail{const_cast<char*>(bytes.data() + head + middle),
                         static_cast<size_t>(size - head - middle)};
        WritePieces({&tail, 1});
        return;
      }
      // A file system that cannot share blocks says so at once, and is not
      // asked again; any other failure shows in the writes that follow.
      clone_block_ = -1;
    }
  }
  const iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
  WritePieces({&piece, 1});
}

void RecordWriter::Finish() {
  FlushBlock();
  replacement_.Finish();
}

}  // namespace quizday
