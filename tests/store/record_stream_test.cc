#include "store/record_stream.h"

#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "fs/replace_file.h"
#include "gtest/gtest.h"
#include "store/file_table.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

// Enough records for several blocks, each one different.
std::string ManyRecords(int count) {
  std::string records;
  for (int i = 1; i <= count; ++i) {
    records += Record("question " + std::to_string(i), std::to_string(i));
  }
  return records;
}

TEST(RecordStreamTest, ReaderGivesEveryRecordThenAShortOneThenZeros) {
  ScopedTempDir dir;
  const std::string records = ManyRecords(500) + std::string(50, 't');
  WriteFile(kQuestionFileName, records);
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  RecordReader reader(files, 1);
  for (int n = 1; n <= 503; ++n) {
    reader.ReadNext();
    std::string expected(300, '\0');
    size_t start = static_cast<size_t>(n - 1) * 300;
    if (start < records.size()) {
      expected.replace(0, std::min<size_t>(300, records.size() - start),
                       records.substr(start, 300));
    }
    ASSERT_EQ(std::string(files.RecordBuffer.bytes.begin(),
                          files.RecordBuffer.bytes.end()),
              expected)
        << "record " << n;
  }
}

TEST(RecordStreamTest, WriterWritesEveryRecordInOrder) {
  ScopedTempDir dir;
  const std::string records = ManyRecords(500);
  FileReplacement out("out", nullptr);
  RecordWriter writer(out);
  QuestionRecord record;
  for (int n = 0; n < 500; ++n) {
    std::copy_n(records.begin() + n * 300, 300, record.bytes.begin());
    writer.WriteNext(record);
  }
  writer.Finish();
  EXPECT_EQ(lseek(out.descriptor(), 0, SEEK_END), 150000);
  out.Commit();
  EXPECT_EQ(ReadFile("out"), records);
}

TEST(RecordStreamTest, WriterReportsAFullDisk) {
  ScopedTempDir dir;
  FileReplacement out("out", nullptr);
  RecordWriter writer(out);
  const QuestionRecord record;
  int error;
  {
    // The last block, written by Finish, is cut short at the limit; its rest
    // must not vanish unreported.
    testing::FileSizeLimit limit(80000);
    error = ErrorOf([&] {
      for (int n = 0; n < 300; ++n) writer.WriteNext(record);
      writer.Finish();
    });
  }
  EXPECT_EQ(error, kDiskFull);
}

TEST(RecordStreamTest, BlocksHoldWholeRecordsUpToTheLimit) {
  ScopedTempDir dir;
  const std::string records = ManyRecords(5000);
  WriteFile(kQuestionFileName, records + std::string(50, 't'));
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  RecordReader reader(files, 1);
  std::string first;
  for (std::span<const char> block; !(block = reader.NextRecords(
           4000 - static_cast<int64_t>(first.size() / 300))).empty();) {
    first.append(block.data(), block.size());
  }
  EXPECT_EQ(first, records.substr(0, 4000 * 300));
  // Asked for more than is left: the rest of the whole records, never the
  // trailing piece.
  std::string rest;
  for (std::span<const char> block; !(block = reader.NextRecords(9000)).empty();) {
    rest.append(block.data(), block.size());
  }
  EXPECT_EQ(rest, records.substr(4000 * 300));
}

// More pieces than one system call takes, none of them next to another.
TEST(RecordStreamTest, WriterWritesPiecesInOrder) {
  ScopedTempDir dir;
  const std::string source = ManyRecords(4000);
  std::vector<iovec> pieces;
  std::string expected;
  for (size_t at = 0; at + 900 <= source.size(); at += 900) {
    const size_t length = at / 900 % 2 == 0 ? 300 : 600;
    pieces.push_back({const_cast<char*>(source.data() + at), length});
    expected += source.substr(at, length);
  }
  FileReplacement out("out", nullptr);
  RecordWriter writer(out);
  writer.WritePieces(pieces);
  writer.WritePieces(pieces);
  writer.Finish();
  out.Commit();
  EXPECT_EQ(ReadFile("out"), expected + expected);
}

TEST(RecordStreamTest, WriterReportsAFullDiskPartWayThroughAPiece) {
  ScopedTempDir dir;
  const std::string source = ManyRecords(500);
  const std::vector<iovec> pieces = {
      {const_cast<char*>(source.data()), 60000},
      {const_cast<char*>(source.data() + 90000), 60000}};
  FileReplacement out("out", nullptr);
  RecordWriter writer(out);
  int error;
  {
    testing::FileSizeLimit limit(80000);
    error = ErrorOf([&] { writer.WritePieces(pieces); });
  }
  EXPECT_EQ(error, kDiskFull);
  std::string written(80000, '\0');
  EXPECT_EQ(pread(out.descriptor(), written.data(), written.size(), 0), 80000);
  EXPECT_EQ(written, source.substr(0, 60000) + source.substr(90000, 20000));
}

TEST(RecordStreamTest, StreamsNeedARecordFile) {
  ScopedTempDir dir;
  WriteFile("in.txt", "x");
  FileTable files;
  files.OpenTextFile("in.txt", 2, TextMode::kInput);
  EXPECT_EQ(ErrorOf([&] { RecordReader reader(files, 2); }), kBadFileMode);
  EXPECT_EQ(ErrorOf([&] { RecordReader reader(files, 1); }), kBadFileNumber);
}

}  // namespace
}  // namespace quizday
