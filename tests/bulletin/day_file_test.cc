#include "bulletin/day_file.h"

#include <gtest/gtest.h>

#include <string>

#include "console/format.h"

namespace quizday {
namespace {

QuestionRecord RecordOf(const char* question, const char* answer) {
  QuestionRecord record;
  AssignFixed(record.question(), question);
  AssignFixed(record.answer(), answer);
  return record;
}

TEST(DayFileTest, EncodesAndChecksWhatItHolds) {
  DayFile file;
  file.today = ShownQuestion{"2026-12-21", RecordOf("What is two plus two?", "Four / 4")};
  file.before = ShownQuestion{"2026-12-20", RecordOf("Capital of France?", "Paris")};
  const std::string bytes = EncodeDayFile(file);
  ASSERT_EQ(bytes.size(), 644u);
  const std::optional<DayFile> read = DecodeDayFile(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->today->day, "2026-12-21");
  EXPECT_EQ(read->today->record.bytes, file.today->record.bytes);
  EXPECT_EQ(read->before->day, "2026-12-20");

  DayFile first;  // the board's first bulletin: nothing shown before
  first.today = file.today;
  ASSERT_TRUE(DecodeDayFile(EncodeDayFile(first)));
  EXPECT_FALSE(DecodeDayFile(EncodeDayFile(first))->before);

  for (const size_t at : {size_t{3}, size_t{20}, size_t{100}, size_t{400}, size_t{640}}) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    EXPECT_FALSE(DecodeDayFile(damaged)) << at;
  }
  EXPECT_FALSE(DecodeDayFile(bytes.substr(0, 643)));
  EXPECT_FALSE(DecodeDayFile(""));
}

TEST(DayFileTest, TheConsolesDayAsIso) {
  EXPECT_EQ(IsoDay("12-21-2026"), "2026-12-21");
}

}  // namespace
}  // namespace quizday
