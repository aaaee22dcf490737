#include "round/question_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

TEST(QuestionScannerTest, VisitsEveryWholeRecordNotDeletedWithItsNumber) {
  ScopedTempDir dir;
  std::string file;
  const int64_t count = 2 * kScanRecords + 5;  // three blocks
  for (int64_t n = 1; n <= count; ++n) {
    file += n % 3 == 0 ? Record("", "")
                       : Record(std::string("Q").append(std::to_string(n)), "A");
  }
  file += "piece";  // not a whole record
  WriteFile(kQuestionFileName, file);
  const int fd = open(kQuestionFileName, O_RDONLY);
  // The whole file, a range from within a block, and a range past the end
  // (the file cut short since it was measured): the scan ends at its last
  // whole record. One scanner reads them all, as a thread's does.
  QuestionScanner scanner(fd);
  for (const auto& [from, to] : {std::pair{int64_t{0}, count},
                                 std::pair{kScanRecords + 2, count},
                                 std::pair{int64_t{5}, count + 7}}) {
    std::vector<int64_t> numbers;
    scanner.Scan(from, to, true, [&](std::span<const KeyedRecord> records) {
      for (const KeyedRecord& record : records) {
        numbers.push_back(record.number);
        const std::string bytes(record.bytes, kRecordSize);
        EXPECT_EQ(bytes, file.substr(static_cast<size_t>(record.number - 1) * kRecordSize,
                                     kRecordSize));
        EXPECT_EQ(record.key, QuestionKey(bytes.data()));
      }
    });
    std::vector<int64_t> expected;
    for (int64_t n = from + 1; n <= count; ++n) {
      if (n % 3 != 0) expected.push_back(n);
    }
    EXPECT_EQ(numbers, expected) << from << " to " << to;
  }
  close(fd);
}

}  // namespace
}  // namespace quizday
