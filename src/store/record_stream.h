// Reading and writing a record file from start to end in large blocks, for
// the search and packing, which visit every record once. Each record still
// passes through RecordBuffer.
#pragma once

#include <cstdint>
#include <vector>

#include "store/file_table.h"

namespace quizday {

class RecordReader {
 public:
  // Reads records 1, 2, ... of the open record file under file_number.
  RecordReader(FileTable& files, int file_number);
  // Fills RecordBuffer with the next record (zero bytes past the end).
  void ReadNext();

 private:
  FileTable& files_;
  int fd_;
  std::vector<char> block_;
  size_t block_pos_ = 0;
  size_t block_len_ = 0;
  int64_t offset_ = 0;
};

class RecordWriter {
 public:
  // Appends records from the start of the open record file under file_number.
  RecordWriter(FileTable& files, int file_number);
  // Appends RecordBuffer.
  void WriteNext();
  // Writes out what is buffered and flushes the file to disk.
  void Finish();

 private:
  void FlushBlock();
  FileTable& files_;
  int fd_;
  std::vector<char> block_;
  int64_t offset_ = 0;
};

}  // namespace quizday
