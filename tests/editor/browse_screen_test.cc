#include <gtest/gtest.h>

#include "console/console.h"
#include "program_fixture.h"

namespace quizday {
namespace {

using testing::kEsc;
using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;

class BrowseScreenTest : public ProgramTest {
 protected:
  void MakeRecords(int n) { MakeFiles(NumberedRecords(n), " 2 "); }
  void GoTo(const std::string& entry) { keys.Type("G" + entry + "\r"); }
};

TEST_F(BrowseScreenTest, RowsAndColours) {
  MakeRecords(2);
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  const Screen& browse = shown.front();
  EXPECT_EQ(Row(browse, 1), "Currently Selected File: QUIZDAY.DBF    -  Current Sequence # : 2");
  EXPECT_EQ(Row(browse, 3), "Number Of Records :  2    Current Record:       1");
  EXPECT_EQ(Row(browse, 5), "Question:");
  EXPECT_EQ(Row(browse, 7), "Question 1");
  EXPECT_EQ(Row(browse, 10), "Answer:");
  EXPECT_EQ(Row(browse, 12), "Answer 1");
  EXPECT_EQ(browse.RowText(23),
            "\x18 -1   \x19 +1  PgDn: +10  PgUp: -10  G)o To  S)earch  D)elete  E)dit  "
            "A)dd  Q)uit ");
  EXPECT_EQ(browse.CellAt(5, 1).foreground, 15);
  EXPECT_EQ(browse.CellAt(7, 1).foreground, 7);
  EXPECT_EQ(browse.CellAt(10, 1).foreground, 15);
  // Keys white, meanings bright white, on blue.
  struct Piece {
    int column;
    int foreground;
  };
  for (const Piece& p : {Piece{1, 7}, Piece{2, 15}, Piece{8, 7}, Piece{14, 7}, Piece{18, 15},
                         Piece{36, 7}, Piece{37, 15}, Piece{75, 7}, Piece{80, 15}}) {
    EXPECT_EQ(browse.CellAt(23, p.column).foreground, p.foreground) << p.column;
    EXPECT_EQ(browse.CellAt(23, p.column).background, 1);
  }
  EXPECT_EQ(browse.cursor_row(), 24);
  EXPECT_EQ(browse.cursor_column(), 1);
  EXPECT_EQ(Row(17), "User Aborted - You Should EXIT This Utility Properly!");
  EXPECT_EQ(Row(18), "No Packing Performed - ESC Key Pressed");
}

TEST_F(BrowseScreenTest, MovingWrapsAroundByAdditionNotModulus) {
  struct Case {
    std::string start;
    unsigned char key;
    std::string shown;
  };
  for (const Case& c : {Case{"8", scan::kDown, "1"}, Case{"1", scan::kUp, "8"},
                        Case{"5", scan::kPgDn, "1"}, Case{"3", scan::kPgUp, "8"},
                        Case{"1", scan::kPgDn, "1"}, Case{"2", scan::kDown, "3"},
                        Case{"7", scan::kPgUp, "8"}}) {
    MakeRecords(8);
    shown.clear();
    GoTo(c.start);
    PressExtended(c.key);
    keys.Type(kEsc);
    ASSERT_EQ(Run("EDIT"), 0);
    EXPECT_EQ(CurrentRecordShown(shown.back()), "      " + c.shown) << c.start;
  }
}

TEST_F(BrowseScreenTest, GoToClampsAndClearsItsRow) {
  struct Case {
    std::string entry;
    std::string shown;
  };
  for (const Case& c : {Case{"0", "1"}, Case{"-4", "1"}, Case{"abc", "1"}, Case{"99", "8"},
                        Case{" 5 ", "5"}}) {
    MakeRecords(8);
    shown.clear();
    GoTo(c.entry);
    keys.Type(kEsc);
    ASSERT_EQ(Run("EDIT"), 0);
    EXPECT_EQ(CurrentRecordShown(shown.back()), "      " + c.shown) << c.entry;
    EXPECT_EQ(shown.back().RowText(17).substr(0, 58), std::string(58, ' '));
  }
  // The prompt stands on row 17.
  MakeRecords(8);
  shown.clear();
  keys.Type("G");
  keys.Type("2\r");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(Row(shown[1], 17), "Go To Record Number?");
}

TEST_F(BrowseScreenTest, DeleteBlanksTheRecordInPlaceWithTwoWaits) {
  MakeRecords(8);
  GoTo("3");
  keys.Type("D");
  keys.Type("x");
  keys.Type("y");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  const Screen& first = shown[shown.size() - 3];
  EXPECT_EQ(Row(first, 12), std::string(32, ' ') + "Record Deleted!");
  for (int row = 1; row <= 24; ++row) {
    if (row != 12) {
      EXPECT_EQ(Row(first, row), "") << row;
    }
  }
  EXPECT_EQ(first.CellAt(1, 1).foreground, 15);  // cleared in BrightPair
  const Screen& second = shown[shown.size() - 2];
  EXPECT_EQ(Row(second, 13), std::string(28, ' ') + "Press Enter To Continue . . .");
  const Screen& after = shown.back();
  EXPECT_EQ(Row(after, 3), "Number Of Records :  8    Current Record:       3");
  EXPECT_EQ(Row(after, 7), "");
  EXPECT_EQ(Row(after, 12), "");
  const std::string dbf = ReadFile("QUIZDAY.DBF");
  EXPECT_EQ(dbf.size(), 8u * 300);
  EXPECT_EQ(dbf.substr(600, 300), std::string(300, ' '));
  EXPECT_EQ(dbf.substr(900, 10), "Question 4");
}

TEST_F(BrowseScreenTest, EscAfterAddOrDeleteMakesTheNextOtherKeyEndTheRun) {
  struct Case {
    std::string keys;
    std::string last_row;
  };
  // After an Add left with Esc, X ends; a Down in between clears LastWaitKey.
  for (const Case& c : {Case{std::string("Aq\ra\r") + kEsc + "X", "User End!"},
                        Case{std::string("Dk") + kEsc + "X", "User End!"}}) {
    MakeRecords(3);
    keys.Type(c.keys);
    ASSERT_EQ(Run("EDIT"), 0) << c.keys;
    // From row 24 the line end before and the one after scroll the screen.
    EXPECT_EQ(Row(23), c.last_row) << c.keys;
    EXPECT_EQ(Row(22), "") << c.keys;
    EXPECT_TRUE(Row(21).starts_with("\x18 -1")) << c.keys;
  }
  MakeRecords(3);
  keys.Type(std::string("Aq\ra\r") + kEsc);
  PressExtended(scan::kDown);
  keys.Type("X");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(Row(17), "User Aborted - You Should EXIT This Utility Properly!");
}

TEST_F(BrowseScreenTest, AnEmptyFileEndsOnOtherKeysAndIsSeededOnUp) {
  MakeFiles({});
  PressExtended(scan::kDown);
  keys.Type("X");
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(Row(23), "No More Records!");
  EXPECT_EQ(CurrentRecordShown(shown.back()), "      1");
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), "");

  for (unsigned char key : {scan::kUp, scan::kPgUp}) {
    MakeFiles({});
    PressExtended(key);
    EXPECT_EQ(Run("EDIT"), 63);
    EXPECT_EQ(Row(10), "A63 Bad Record Number");
    EXPECT_EQ(ReadFile("QUIZDAY.DBF"),
              "First Entry!" + std::string(138, ' ') + std::string(150, '\0'));
  }
  MakeFiles({});
  keys.Type("G5\r");
  EXPECT_EQ(Run("EDIT"), 63);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF").size(), 300u);
}

TEST_F(BrowseScreenTest, OtherKeysOnlyRedraw) {
  MakeRecords(3);
  GoTo("2");
  keys.Type("\rZ5 ");
  for (unsigned char key : {scan::kLeft, scan::kRight, scan::kHome, scan::kEnd, scan::kF1}) {
    PressExtended(key);
  }
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(CurrentRecordShown(shown.back()), "      2");
}

TEST_F(BrowseScreenTest, RestartMeasuresTheFileAfreshAtRecord1) {
  MakeRecords(3);
  GoTo("3");
  keys.Type("Aadded\rans\r");
  keys.Type(kEsc);
  keys.Type("R");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(Row(shown.back(), 3), "Number Of Records :  4    Current Record:       1");
}

TEST_F(BrowseScreenTest, ALongQuestionIsBrokenForTheScreenOnly) {
  const std::string question = std::string(60, 'a') + " " + std::string(30, 'b');
  MakeFiles({Record(question, "x"), Record(std::string(78, 'c'), "y")});
  PressExtended(scan::kDown);
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(Row(shown[0], 7), std::string(60, 'a'));
  EXPECT_EQ(Row(shown[0], 8), std::string(30, 'b'));
  EXPECT_EQ(Row(shown[1], 7), std::string(78, 'c'));  // 78: not broken
  EXPECT_EQ(Row(shown[1], 8), "");
  EXPECT_EQ(ReadFile("QUIZDAY.DBF").substr(0, 150), Record(question, "").substr(0, 150));
}

}  // namespace
}  // namespace quizday
