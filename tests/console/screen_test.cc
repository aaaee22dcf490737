#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/program_exit.h"

namespace quizday {
namespace {

std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct Cursor {
  int row;
  int column;
};

Cursor At(const Screen& screen) { return {screen.cursor_row(), screen.cursor_column()}; }

TEST(Screen, TextRunsOnPastColumn80AndItemsThatDoNotFitStartOnTheNextRow) {
  Screen screen;
  screen.WriteText(std::string(85, 'a'));
  EXPECT_EQ(Trimmed(screen, 1), std::string(80, 'a'));
  EXPECT_EQ(Trimmed(screen, 2), "aaaaa");

  screen.MoveCursor(5, 75);
  screen.WriteText("123456");  // room for 6: stays on the row
  EXPECT_EQ(screen.RowText(5).substr(74), "123456");
  screen.MoveCursor(6, 75);
  screen.WriteText("1234567");  // 7 > 6 left: next row, column 1
  EXPECT_EQ(Trimmed(screen, 6), "");
  EXPECT_EQ(Trimmed(screen, 7), "1234567");

  screen.MoveCursor(9, 1);
  screen.WriteText(std::string(100, 'b'));  // at column 1 a long item stays
  EXPECT_EQ(Trimmed(screen, 9), std::string(80, 'b'));
}

TEST(Screen, AFullRowAndALineEndGoDownOneRowOnly) {
  Screen screen;
  screen.WriteText(std::string(80, 'x'), true);
  EXPECT_EQ(At(screen).row, 2);
  EXPECT_EQ(At(screen).column, 1);
  screen.WriteText(std::string(80, 'y'));
  screen.WriteText("z");  // the full row waits for the next character
  EXPECT_EQ(Trimmed(screen, 3), "z");
}

TEST(Screen, CarriageReturnAndLineFeedInTextStartTheNextRow) {
  Screen screen;
  screen.MoveCursor(4, 10);
  screen.WriteText("ab\rcd\nef");
  EXPECT_EQ(Trimmed(screen, 4), std::string(9, ' ') + "ab");
  EXPECT_EQ(Trimmed(screen, 5), "cd");
  EXPECT_EQ(Trimmed(screen, 6), "ef");
}

TEST(Screen, ScrollingAndClearingLeaveRow25Alone) {
  Screen screen;
  screen.MoveCursor(25, 1);
  screen.WriteText("status");
  screen.MoveCursor(1, 1);
  screen.WriteText("top", true);
  screen.SetColours(14, 2);
  screen.MoveCursor(24, 1);
  screen.WriteText("bottom", true);  // past row 24: rows 1-24 scroll
  EXPECT_EQ(Trimmed(screen, 23), "bottom");
  EXPECT_EQ(Trimmed(screen, 24), "");
  EXPECT_EQ(screen.CellAt(24, 1).background, 2);  // new row in current colours
  EXPECT_EQ(Trimmed(screen, 25), "status");
  EXPECT_EQ(At(screen).row, 24);

  screen.SetColours(7, 1);
  screen.Clear();
  EXPECT_EQ(Trimmed(screen, 23), "");
  EXPECT_EQ(screen.CellAt(12, 40).background, 1);
  EXPECT_EQ(Trimmed(screen, 25), "status");
  EXPECT_EQ(At(screen).row, 1);
  EXPECT_EQ(At(screen).column, 1);
}

TEST(Screen, ClearingAgainInOtherColoursRepaintsEveryRow) {
  Screen screen;
  screen.SetColours(7, 1);
  screen.Clear();
  screen.WriteText("x");
  screen.Clear();
  screen.SetColours(7, 4);
  screen.Clear();
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(screen.CellAt(row, 80).background, 4);
}

TEST(Screen, ColoursAndBlink) {
  Screen screen;
  screen.SetColours(27, 1);  // 16-31: foreground minus 16, blinking
  screen.WriteText("!");
  EXPECT_EQ(screen.CellAt(1, 1), (Cell{'!', 11, 1, true}));
  screen.SetColours(15, 7);
  screen.WriteText("b");
  EXPECT_EQ(screen.CellAt(1, 2), (Cell{'b', 15, 7, false}));
}

TEST(Screen, OutOfRangeIsError5) {
  struct Case {
    int a, b;
    bool move;
  };
  for (const Case& c : {Case{0, 1, true}, Case{26, 1, true}, Case{1, 0, true},
                        Case{1, 81, true}, Case{32, 1, false}, Case{-1, 1, false},
                        Case{7, 8, false}}) {
    Screen screen;
    try {
      if (c.move) {
        screen.MoveCursor(c.a, c.b);
      } else {
        screen.SetColours(c.a, c.b);
      }
      ADD_FAILURE() << c.a << "," << c.b;
    } catch (const QuizdayError& error) {
      EXPECT_EQ(error.number, 5);
    }
  }
  Screen screen;
  screen.MoveCursor(25, 80);
  screen.SetColours(31, 7);
}

}  // namespace
}  // namespace quizday
