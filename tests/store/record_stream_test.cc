#include "store/record_stream.h"

#include <string>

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
  FileTable files;
  files.OpenRecordFile("tempfile", 1);
  RecordWriter writer(files, 1);
  for (int n = 0; n < 500; ++n) {
    std::copy_n(records.begin() + n * 300, 300,
                files.RecordBuffer.bytes.begin());
    writer.WriteNext();
  }
  writer.Finish();
  EXPECT_EQ(files.FileLength(1), 150000);
  files.CloseAllFiles();
  EXPECT_EQ(ReadFile("tempfile"), records);
}

TEST(RecordStreamTest, WriterReportsAFullDisk) {
  ScopedTempDir dir;
  FileTable files;
  files.OpenRecordFile("tempfile", 1);
  RecordWriter writer(files, 1);
  int error;
  {
    // The last block, written by Finish, is cut short at the limit; its rest
    // must not vanish unreported.
    testing::FileSizeLimit limit(80000);
    error = ErrorOf([&] {
      for (int n = 0; n < 300; ++n) writer.WriteNext();
      writer.Finish();
    });
  }
  EXPECT_EQ(error, kDiskFull);
}

TEST(RecordStreamTest, StreamsNeedARecordFile) {
  ScopedTempDir dir;
  WriteFile("in.txt", "x");
  FileTable files;
  files.OpenTextFile("in.txt", 2, TextMode::kInput);
  EXPECT_EQ(ErrorOf([&] { RecordReader reader(files, 2); }), kBadFileMode);
  EXPECT_EQ(ErrorOf([&] { RecordWriter writer(files, 2); }), kBadFileMode);
  EXPECT_EQ(ErrorOf([&] { RecordReader reader(files, 1); }), kBadFileNumber);
}

}  // namespace
}  // namespace quizday
