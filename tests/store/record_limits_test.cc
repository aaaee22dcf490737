// Appending at the file's true end, and the last record number.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/format.h"
#include "gtest/gtest.h"
#include "store/file_table.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

void Fill(FileTable& files, const std::string& record) {
  std::copy(record.begin(), record.end(), files.RecordBuffer.bytes.begin());
}

TEST(AppendRecordTest, TwoOpensEachAppendAtTheEndAsItIsThen) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("one", "1"));
  FileTable first, second;  // two editors: each measured one record
  first.OpenRecordFile(kQuestionFileName, 1);
  second.OpenRecordFile(kQuestionFileName, 1);
  Fill(first, Record("first's", "a"));
  EXPECT_EQ(first.AppendRecord(1), 2);
  Fill(second, Record("second's", "b"));
  EXPECT_EQ(second.AppendRecord(1), 3);
  EXPECT_EQ(ReadFile(kQuestionFileName),
            Record("one", "1") + Record("first's", "a") + Record("second's", "b"));
}

TEST(AppendRecordTest, APieceAtTheEndIsRoundedAsEveryRecordNumber) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, std::string(450, 'x'));  // 1.5 records
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  Fill(files, Record("new", "n"));
  EXPECT_EQ(files.AppendRecord(1), 2);  // 2.5 goes to the even neighbour
  EXPECT_EQ(ReadFile(kQuestionFileName), std::string(300, 'x') + Record("new", "n"));
}

TEST(AppendRecordTest, NoRecordAfterTheLastNumber) {
  ScopedTempDir dir;
  const auto last = static_cast<uintmax_t>(kLastRecordNumber);
  WriteFile(kQuestionFileName, "");
  fs::resize_file(kQuestionFileName, (last - 1) * kRecordSize);  // sparse
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  Fill(files, Record("the last", "z"));
  EXPECT_EQ(files.AppendRecord(1), kLastRecordNumber);
  EXPECT_EQ(ErrorOf([&] { files.AppendRecord(1); }), kOverflow);
  EXPECT_EQ(fs::file_size(kQuestionFileName), last * kRecordSize);
  files.ReadRecord(1, kLastRecordNumber);
  EXPECT_EQ(std::string(files.RecordBuffer.bytes.begin(), files.RecordBuffer.bytes.end()),
            Record("the last", "z"));
}

}  // namespace
}  // namespace quizday
