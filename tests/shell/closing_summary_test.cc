/*
 * Runs SEQUENCE through the program fixture and checks the summary shown at the end. A test first
 * makes the question files and scripts the clock, because the minutes come from two clock
 * readings. The text is read from the last screen shown, the final clearing from the console after
 * the run.
 */
#include <gtest/gtest.h>

#include "program_fixture.h"

namespace quizday {
namespace {

using testing::ProgramTest;
using testing::Record;

class ClosingSummaryTest : public ProgramTest {};

TEST_F(ClosingSummaryTest, AfterABulletinThirteenLinesThenAClearInTheOldColours) {
  MakeFiles({Record("Q1", "A1"), Record("Q2", "A2"), Record("Q3", "A3")}, " 2 ");
  keys.set_clock(1000);
  keys.set_clock_step(0);
  ASSERT_EQ(Run("SEQUENCE"), 0);
  const Screen& summary = LastShown();  // the pause
  EXPECT_EQ(Row(summary, 1), "");
  EXPECT_EQ(Row(summary, 2), "Output Sent To File(s) QUIZDAY.QUE & QUIZDAY.ANS");
  EXPECT_EQ(Row(summary, 4), "Current Sequence #:  2");
  EXPECT_EQ(Row(summary, 6), "Total Minutes Used       :   0.00");
  EXPECT_EQ(Row(summary, 9), "Thanks For The Support!");
  EXPECT_EQ(Row(summary, 11), "Press A Key Or Wait . . .");
  EXPECT_EQ(Row(summary, 13), "Quizday - V1.0 - Written By: Tolvane");
  EXPECT_EQ(Row(summary, 14), "");
  // Cleared in NormalPair, then the colours become 7 on 0 with nothing written.
  EXPECT_EQ(Row(1), "");
  // The cell keeps the background it was cleared with, while the console's current colours have
  // already moved on to 7 on 0.
  EXPECT_EQ(console.screen().CellAt(1, 1).background, 1);
  EXPECT_EQ(console.screen().foreground(), 7);
  EXPECT_EQ(console.screen().background(), 0);
}

TEST_F(ClosingSummaryTest, MinutesAreWholeSecondsOverSixty) {
  struct Case {
    double start, end;
    std::string shown;
  };
  // Fractions of a second are dropped before the division: 100 to 190.7 gives 90 seconds, shown as
  // 1.50, and 119.99 gives 119, shown as 1.98. In the last case 60 - 86340 + 86400 makes 120
  // seconds.
  for (const Case& c : {Case{100, 190.7, "  1.50"}, Case{100, 100.5, "  0.00"},
                        Case{100, 219.99, "  1.98"},
                        // Past midnight: a day more, the true minutes.
                        Case{86340, 60, "  2.00"}}) {
    MakeFiles({Record("Q1", "A1")});
    // Read for StartTime, then by the summary.
    keys.set_clock_readings({c.start, c.end});
    ASSERT_EQ(Run("SEQUENCE"), 0);
    EXPECT_EQ(Row(LastShown(), 6), "Total Minutes Used       : " + c.shown) << c.end;
  }
}

}  // namespace
}  // namespace quizday
