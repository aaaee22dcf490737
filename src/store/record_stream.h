// Reading and writing a record file from start to end in large blocks, for
// the modes that visit every record once: record by record through
// RecordBuffer (EXPORT), or whole blocks at a time, straight from the
// reader's buffer: the one block reader of every pass over QUIZDAY.DBF (the
// search, packing, SHUFFLE's scan, IMPORT's look at the questions there
// already and CHECK's read-ahead thread).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fs/replace_file.h"
#include "store/file_table.h"

namespace quizday {

class RecordReader {
 public:
  // Reads records 1, 2, ... of the open record file under file_number.
  RecordReader(FileTable& files, int file_number);
  // Reads the record file open on fd from the record of index `first` (from
  // 0) on, by NextRecords alone.
  explicit RecordReader(int fd, int64_t first = 0);
  // Fills RecordBuffer with the next record (zero bytes past the end).
  void ReadNext();

  // The most records one block of NextRecords holds: about 1 MiB.
  static constexpr int64_t kBlockRecords = (1 << 20) / kRecordSize;
  // Bytes before and after each block of NextRecords that may be read.
  static constexpr size_t kBlockPadding = 128;
  // The next whole records, about 1 MiB of them but at most `limit`, read
  // into the reader's own buffer (not RecordBuffer), which is as large as
  // the largest block asked for; empty at the end of the file. A trailing piece shorter than a record is never returned. The
  // kBlockPadding bytes on either side of the span are readable, for vector
  // loads that run past its ends. Not to be mixed with ReadNext.
  std::span<const char> NextRecords(int64_t limit);
  // The next NextRecords reads from the record of index `first` (from 0).
  void SeekTo(int64_t first) {
    offset_ = first * kRecordSize;
    block_pos_ = block_len_ = 0;
  }

 private:
  char* BlockStart() { return block_.data() + kBlockPadding; }

  FileTable* files_ = nullptr;  // for ReadNext
  int fd_;
  std::vector<char> block_;  // kBlockPadding on either side
  size_t block_pos_ = 0;
  size_t block_len_ = 0;
  int64_t offset_ = 0;
};

// Records appended to the new file of a replacement, from its start.
class RecordWriter {
 public:
  explicit RecordWriter(FileReplacement& replacement);
  // Appends RecordBuffer's bytes as given.
  void WriteNext(const QuestionRecord& record);
  // Appends the pieces in their order, straight from where they lie, in as
  // few system calls as the system takes (pwritev).
  void WritePieces(std::span<const iovec> pieces);
  // Appends `bytes`, which lie at `from_offset` in the file open on
  // `from_fd` too: on a file system that clones, the new file shares the
  // old one's disk blocks for the whole blocks among them; the rest is
  // written. (A kernel copy of the bytes, copy_file_range, costs more than
  // the write where the file system cannot clone.)
  void CopyPiece(int from_fd, int64_t from_offset, std::span<const char> bytes);
  // Writes out what is buffered and finishes the replacement (owner, mode,
  // flush to disk); its Commit is the caller's.
  void Finish();

 private:
  void FlushBlock();
  FileReplacement& replacement_;
  int fd_;
  std::vector<char> block_;
  int64_t offset_ = 0;
  // The file system's block size for a clone: 0 until first needed, -1 when
  // the file system cannot clone.
  int64_t clone_block_ = 0;
  static constexpr int64_t kCloneAtLeast = 64 * 1024;
};

}  // namespace quizday
