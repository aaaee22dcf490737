/*
 * Checks what start-up does before a command begins its work: judging the command word, reading
 * the sequence file, creating a missing question file and turning errors into a message on row 10
 * and an exit code. The tests run the program on files in the current folder and then read the
 * console.
 */
#include <gtest/gtest.h>

#include "console/errors.h"
#include "program_fixture.h"
#include "shell/shell.h"

namespace quizday {
namespace {

using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;
using testing::WriteFile;

class StartUpTest : public ProgramTest {};

TEST_F(StartUpTest, UsageTextsDifferOnlyInRow5) {
  struct Case {
    std::string word;
    std::string row5;
  };
  // Leading blanks are dropped, so a word of blanks alone counts as no word. A trailing blank, a
  // second word or a leading tab makes the command invalid instead, which shows in the narrower
  // gap before *OR*.
  for (const Case& c : {Case{"", "                QUIZDAY EDIT    *OR*"},
                        Case{"   ", "                QUIZDAY EDIT    *OR*"},
                        Case{"RAND", "                QUIZDAY EDIT *OR*"},
                        Case{"RANDOM ", "                QUIZDAY EDIT *OR*"},
                        Case{"RANDOM X", "                QUIZDAY EDIT *OR*"},
                        Case{"\tRANDOM", "                QUIZDAY EDIT *OR*"}}) {
    MakeFiles({Record("Q", "A")});
    EXPECT_EQ(Run(c.word), kExitUsage) << c.word;
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Row(2), "No Command Line Parameter Entered: (Or INVALID Command)!");
    EXPECT_EQ(Row(3), "");
    EXPECT_EQ(Row(4), "Proper Syntax - QUIZDAY RANDOM  *OR*");
    EXPECT_EQ(Row(5), c.row5) << c.word;
    EXPECT_EQ(Row(6), "                QUIZDAY SEQUENCE");
    EXPECT_EQ(console.screen().cursor_row(), 7);
    EXPECT_EQ(console.screen().CellAt(20, 1).background, 1);  // NormalPair
  }
}

TEST_F(StartUpTest, CommandWordIgnoresCaseAndLeadingBlanks) {
  for (const std::string word : {"random", "Random", "  RANDOM"}) {
    MakeFiles({Record("Q1", "A1"), Record("Q2", "A2")});
    // Without this, the file written for the previous spelling would satisfy the check below.
    std::remove("QUIZDAY.QUE");
    EXPECT_EQ(Run(word), 0) << word;
    EXPECT_FALSE(ReadFile("QUIZDAY.QUE").empty()) << word;
  }
}

TEST_F(StartUpTest, MissingSequenceFileEndsEveryRunWith53) {
  // An empty or unknown word would otherwise give the usage text. Getting 53 for these too shows
  // that the sequence file is opened before the word is judged.
  for (const std::string word : {"", "EDIT", "SEQUENCE", "bogus"}) {
    std::remove("QUIZDAY.SEQ");
    EXPECT_EQ(Run(word), 53) << word;
    // The number is written with a blank in front, so its first digit stands in column 2.
    EXPECT_EQ(Row(10), " 53 File NOT Found");
    // Shown on the screen start-up cleared, in the colours of a fresh start.
    EXPECT_EQ(console.screen().CellAt(10, 2), (Cell{'5', 7, 0, false}));
  }
}

TEST_F(StartUpTest, ShortSequenceFileIs62) {
  WriteFile("QUIZDAY.SEQ", " 1 \r\na\r\nb\r\n");
  EXPECT_EQ(Run("RANDOM"), 62);
  EXPECT_EQ(Row(10), " 62 Input Past End Of File");
}

TEST_F(StartUpTest, MissingQuestionFileIsCreatedEmpty) {
  // The sequence file has to exist, or the run would end with 53. Its 7 lies past the end of the
  // empty question file, but a usage run neither uses nor rewrites it.
  WriteFile("QUIZDAY.SEQ", " 7 \r\n\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(Run(""), kExitUsage);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), "");
  EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), " 7 \r\n\r\n\r\n\r\n\r\n\r\n");
}

TEST_F(StartUpTest, ANumberWithoutAMessageWritesNothing) {
  MakeFiles({});
  RunState state(console, "");
  // The trap still returns the number as the exit code when it has no text to show.
  EXPECT_EQ(RunErrorTrap(state, 8), 8);
  EXPECT_EQ(Row(10), "");
}

}  // namespace
}  // namespace quizday
