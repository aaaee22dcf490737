#include <gtest/gtest.h>

#include <set>

#include "bulletin/bulletins.h"
#include "console/random.h"
#include "program_fixture.h"

namespace quizday {
namespace {

using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;

class RandomBulletinTest : public ProgramTest {};

// A seed that makes the first draw pick `record` of `count`.
uint32_t SeedChoosing(double record, double count) {
  for (uint32_t seed = 0; seed < (1u << 24); seed += 97) {
    RandomGenerator generator;
    generator.SeedRandom(seed);
    if (ChooseRandomRecord(generator.NextRandom(), count) == record) return seed;
  }
  ADD_FAILURE() << "no seed chooses " << record;
  return 0;
}

TEST_F(RandomBulletinTest, WorkedExampleToTheByte) {
  std::vector<std::string> records(120, Record("Other", "Other"));
  records[6] = Record("What is 2 + 2?", "Four");
  MakeFiles(records, " 5 ", {"p2", "p3", "p4", "p5", "p6"});
  const std::string seq = ReadFile("QUIZDAY.SEQ");
  const std::string dbf = ReadFile("QUIZDAY.DBF");
  keys.set_date("12-21-2026");
  seed = SeedChoosing(7, 120);
  ASSERT_EQ(Run("RANDOM"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE"),
            "Quizday Question For 12-21  Question :  7  Of  120 \r\n\r\nWhat is 2 + 2?\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.ANS"),
            "Quizday Answer: \r\n\r\nFour\r\n\r\nQuizday - V1.0 - Written By: Tolvane\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), seq);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf);
  // The summary shows the sequence number start-up read.
  EXPECT_EQ(Row(LastShown(), 4), "Current Sequence #:  5");
}

TEST_F(RandomBulletinTest, AFractionalCountIsShownAndTheLastWholeRecordCanBeDrawn) {
  MakeFiles({Record("first", "1"), Record("second", "2")});
  testing::WriteFile("QUIZDAY.DBF", ReadFile("QUIZDAY.DBF") + std::string(150, 'x'));
  seed = SeedChoosing(2, 2);
  ASSERT_EQ(Run("RANDOM"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE"),
            "Quizday Question For 12-21  Question :  2  Of  2.5 \r\n\r\nsecond\r\n");
}

TEST_F(RandomBulletinTest, OneRecordIsUsedAndNoCompleteRecordWritesNothing) {
  MakeFiles({Record("only", "one")});
  ASSERT_EQ(Run("RANDOM"), 0);
  EXPECT_NE(ReadFile("QUIZDAY.QUE").find("only"), std::string::npos);

  std::remove("QUIZDAY.QUE");
  std::remove("QUIZDAY.ANS");
  testing::WriteFile("QUIZDAY.DBF", std::string(299, 'x'));
  EXPECT_EQ(Run("RANDOM"), 1);
  EXPECT_FALSE(std::filesystem::exists("QUIZDAY.QUE"));
  EXPECT_FALSE(std::filesystem::exists("QUIZDAY.ANS"));
}

TEST(RandomChoice, EveryRecordCanBeChosenTheLastIncluded) {
  for (double count : {1.0, 2.0, 7.0, 120.0}) {
    std::set<double> chosen;
    RandomGenerator generator;
    for (int draw = 0; draw < 20000; ++draw) {
      chosen.insert(ChooseRandomRecord(generator.NextRandom(), count));
    }
    EXPECT_EQ(chosen.size(), count);
    EXPECT_EQ(*chosen.begin(), 1);
    EXPECT_EQ(*chosen.rbegin(), count);
  }
  EXPECT_EQ(ChooseRandomRecord(16777215.0f / 16777216.0f, 1e6), 1e6);
  EXPECT_EQ(ChooseRandomRecord(0, 1e6), 1);
}

TEST_F(RandomBulletinTest, TheSameSeedGivesTheSameRecord) {
  std::vector<std::string> records;
  for (int i = 1; i <= 50; ++i) records.push_back(Record(std::string("Q") + std::to_string(i), "A"));
  MakeFiles(records);
  seed = 0x5EE300;
  ASSERT_EQ(Run("RANDOM"), 0);
  const std::string first = ReadFile("QUIZDAY.QUE");
  ASSERT_EQ(Run("RANDOM"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE"), first);
}

}  // namespace
}  // namespace quizday
