#include "store/sequence_file.h"

#include <string>

#include "console/format.h"
#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

TEST(SequenceNumberLineTest, WholeNumbersUpToTheLastRecordKeepTheirDigits) {
  const struct {
    double next;
    const char* line;
  } cases[] = {
      {13, " 13 "},
      {9999999, " 9999999 "},
      {10000000, " 10000000 "},
      {12345678, " 12345678 "},
      {16777216, " 16777216 "},
      {16777217, " 1.677722E+07 "},  // past the last record: the print form
      {3.5, " 3.5 "},
      {-2, "-2 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SequenceNumberLine(c.next), c.line) << c.next;
    if (c.next <= kLastRecordNumber) {
      EXPECT_EQ(TextToNumber(c.line), c.next) << c.line;
    }
  }
}

// What is written reads back the same: the number, and lines 2 to 6 as they
// were, line ends CR LF.
TEST(SequenceFileTest, WrittenLinesReadBack) {
  ScopedTempDir dir;
  WriteFile(kSequenceFileName, " 1 \r\n\r\n\r\n\r\n\r\n\r\n");
  PrefixLines prefixes;
  for (size_t i = 2; i <= 6; ++i) prefixes[i] = "prefix " + std::to_string(i);
  WriteSequenceFile(42, prefixes);
  EXPECT_EQ(ReadFile(kSequenceFileName),
            " 42 \r\nprefix 2\r\nprefix 3\r\nprefix 4\r\nprefix 5\r\nprefix 6\r\n");
  FileTable files;
  const SequenceFile read = ReadSequenceFile(files);
  EXPECT_EQ(read.number, 42);
  EXPECT_EQ(read.prefix_lines, prefixes);
  EXPECT_FALSE(files.IsOpen(2));
}

TEST(SequenceFileTest, MissingOrShortIsItsErrorAndZeroOrPastTheEndIsOne) {
  ScopedTempDir dir;
  FileTable files;
  EXPECT_EQ(ErrorOf([&] { ReadSequenceFile(files); }), kFileNotFound);
  WriteFile(kSequenceFileName, " 1 \r\nonly two\r\n");
  EXPECT_EQ(ErrorOf([&] { ReadSequenceFile(files); }), kInputPastEnd);
  const struct {
    double read;
    float record_count;
    float corrected;
  } cases[] = {{0, 5, 1}, {3, 5, 3}, {5, 5, 5}, {6, 5, 1}, {2.5, 5, 2.5f}, {-1, 5, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CorrectSequenceNumber(c.read, c.record_count), c.corrected) << c.read;
  }
}

}  // namespace
}  // namespace quizday
