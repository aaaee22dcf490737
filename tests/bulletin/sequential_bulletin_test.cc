#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "console/headless_backend.h"
#include "program_fixture.h"

namespace quizday {
namespace {

using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;
using testing::WriteFile;

constexpr char kTitle[] = "Quizday - V1.0 - Written By: Tolvane";

class SequentialBulletinTest : public ProgramTest {};

TEST_F(SequentialBulletinTest, WorkedExampleToTheByte) {
  auto records = NumberedRecords(120);
  records[4] = Record("What is 2 + 2?", "Four");
  MakeFiles(records, " 5 ", {"", "", "", "", "keep me"});
  keys.set_date("12-21-2026");
  const std::string dbf = ReadFile("QUIZDAY.DBF");
  ASSERT_EQ(Run("SEQUENCE"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE"),
            "@X00Quizday Question For 12-21         ( 5 / 120 )\r\n"
            "\r\n"
            "What is 2 + 2?\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.ANS"),
            std::string("Quizday Answer: \r\n\r\nFour@XFF\r\n\r\n") + kTitle + "\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), " 6 \r\n\r\n\r\n\r\n\r\nkeep me\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf);
}

TEST_F(SequentialBulletinTest, PrefixLinesInTheirFourPlaces) {
  MakeFiles({Record("Q", "A")}, "1", {"<2>", " <3> ", "<4>", "<5>", "<6>"});
  keys.set_date("03-05-2027");
  ASSERT_EQ(Run("SEQUENCE"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE"),
            "@X00<2>Quizday Question For 03-05         ( 1 / 1 )\r\n\r\n <3> Q\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.ANS"),
            std::string("<4>Quizday Answer: \r\n\r\n<5>A@XFF\r\n\r\n") + kTitle + "\r\n");
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), " 2 \r\n<2>\r\n <3> \r\n<4>\r\n<5>\r\n<6>\r\n");
}

TEST_F(SequentialBulletinTest, SequenceNumberCorrections) {
  struct Case {
    std::string line1;
    int records;
    std::string used;     // as the heading shows it
    std::string written;  // the new line 1
  };
  for (const Case& c : {Case{"0", 3, " 1 ", " 2 "}, Case{"", 3, " 1 ", " 2 "},
                        Case{"abc", 3, " 1 ", " 2 "}, Case{" 4 ", 3, " 1 ", " 2 "},
                        Case{"3", 3, " 3 ", " 4 "}, Case{" 4 ", 3, " 1 ", " 2 "},
                        Case{"2.5", 120, " 2.5 ", " 3.5 "}}) {
    MakeFiles(NumberedRecords(c.records), c.line1);
    ASSERT_EQ(Run("SEQUENCE"), 0) << c.line1;
    const std::string que = ReadFile("QUIZDAY.QUE");
    EXPECT_NE(que.find("(" + c.used + "/ " + std::to_string(c.records) + " )"),
              std::string::npos)
        << c.line1 << ": " << que;
    if (c.line1 == "2.5") {
      EXPECT_NE(que.find("Question 2\r\n"), std::string::npos);
    }
    EXPECT_EQ(ReadFile("QUIZDAY.SEQ").substr(0, c.written.size() + 2), c.written + "\r\n");
  }
}

TEST_F(SequentialBulletinTest, ANegativeNumberIs63AndNothingIsWritten) {
  MakeFiles(NumberedRecords(3), "-3");
  WriteFile("QUIZDAY.QUE", "old question");
  const std::string seq = ReadFile("QUIZDAY.SEQ");
  const std::string dbf = ReadFile("QUIZDAY.DBF");
  EXPECT_EQ(Run("SEQUENCE"), 63);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE"), "old question");
  EXPECT_FALSE(std::filesystem::exists("QUIZDAY.ANS"));
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), seq);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf);  // a file with records is not seeded
}

TEST_F(SequentialBulletinTest, AFractionalRecordCountShowsItsDecimals) {
  MakeFiles(NumberedRecords(2));
  WriteFile("QUIZDAY.DBF", ReadFile("QUIZDAY.DBF") + std::string(50, 'x'));
  ASSERT_EQ(Run("SEQUENCE"), 0);
  EXPECT_NE(ReadFile("QUIZDAY.QUE").find("( 1 / 2.166667 )"), std::string::npos);
}

TEST_F(SequentialBulletinTest, NoWholeRecordWritesNothingAndFails) {
  for (const std::string& dbf : {std::string(), std::string(299, 'x')}) {
    MakeFiles({}, " 1 ");
    testing::WriteFile("QUIZDAY.DBF", dbf);
    const std::string seq = ReadFile("QUIZDAY.SEQ");
    EXPECT_EQ(Run("SEQUENCE"), 1);
    EXPECT_EQ(Row(2), "QUIZDAY.DBF Holds No Complete Question - No Bulletin Written!");
    EXPECT_FALSE(std::filesystem::exists("QUIZDAY.QUE"));
    EXPECT_FALSE(std::filesystem::exists("QUIZDAY.ANS"));
    EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), seq);
    EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf);
  }
}

TEST_F(SequentialBulletinTest, ALongQuestionKeepsItsCarriageReturnInsideTheLine) {
  const std::string question = std::string(70, 'a') + " " + std::string(20, 'b');
  MakeFiles({Record(question, "ans")});
  ASSERT_EQ(Run("SEQUENCE"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.QUE").substr(ReadFile("QUIZDAY.QUE").find("\r\n\r\n") + 4),
            std::string(70, 'a') + " \r" + std::string(20, 'b') + "\r\n");
}

class FixedDateHeadless : public HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;
  std::string Date() override { return "12-21-2026"; }
  double SecondsSinceMidnight() override { return 3600; }
};

// Without a terminal the echo and the summary come out as plain lines, each
// screen as it stood when it was cleared.
TEST_F(SequentialBulletinTest, PastTenMillionTheNextNumberKeepsAllItsDigits) {
  // In seven significant digits 10,000,000 would be stored as 1E+07 and the
  // same record used for ever.
  MakeFiles({}, " 9999999 ");
  std::filesystem::resize_file("QUIZDAY.DBF", 10000001ull * 300);  // sparse
  ASSERT_EQ(Run("SEQUENCE"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ").substr(0, 12), " 10000000 \r\n");
  ASSERT_EQ(Run("SEQUENCE"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ").substr(0, 12), " 10000001 \r\n");
  ASSERT_EQ(Run("SEQUENCE"), 0);  // the last record
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ").substr(0, 12), " 10000002 \r\n");
  ASSERT_EQ(Run("SEQUENCE"), 0);  // past it: back to record 1
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ").substr(0, 5), " 2 \r\n");
}

TEST(SequentialBulletinHeadless, EchoAndSummaryGoToStandardOutput) {
  testing::ScopedTempDir dir;
  testing::WriteFile("QUIZDAY.DBF", Record("Q", "A") + Record("What is 2 + 2?", "Four"));
  testing::WriteFile("QUIZDAY.SEQ", "2\r\n\r\n\r\n\r\n\r\n\r\n");
  std::FILE* out = std::tmpfile();
  FixedDateHeadless headless(out);
  Console console(headless);
  ASSERT_EQ(RunQuizday(console, "SEQUENCE"), 0);
  console.Finish();
  std::rewind(out);
  std::string printed;
  for (int c; (c = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(c));
  std::fclose(out);
  const std::string title = kTitle;
  EXPECT_EQ(printed,
            "\nSequence #:  2\n\nQuizday Question For 12-21\n\nWhat is 2 + 2?\n\n"
            "Answer:\n\nFour\n\n" + title + "\n"
            "\nOutput Sent To File(s) QUIZDAY.QUE & QUIZDAY.ANS\n\n"
            "Current Sequence #:  2\n\nTotal Minutes Used       :   0.00\n\n\n"
            "Thanks For The Support!\n\nPress A Key Or Wait . . .\n\n" + title + "\n");
}

}  // namespace
}  // namespace quizday
