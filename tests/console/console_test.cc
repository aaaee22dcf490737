#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/headless_backend.h"
#include "console/program_exit.h"
#include "support/scripted_backend.h"

namespace quizday {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  std::string Row(int row) {
    std::string text = console_.screen().RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  ScriptedBackend keys_;
  Console console_{keys_};
};

TEST_F(ConsoleTest, ReadLineEditsAndEndsOnTheNextRow) {
  struct Case {
    std::string keys;
    std::string line;
  };
  const std::string left{'\0', 75}, right{'\0', 77}, home{'\0', 71},
      end{'\0', 79}, ins{'\0', 82}, del{'\0', 83};
  for (const Case& c : {
           Case{"abc\r", "abc"},
           Case{"abc\b\bx\r", "ax"},
           Case{"abc" + home + "X\r", "Xbc"},  // typing overwrites
           Case{"abc" + home + ins + "X\r", "Xabc"},
           Case{"abc" + home + right + del + "\r", "ac"},
           Case{"abc" + left + left + end + "d\r", "abcd"},
           Case{"abc\x1b" "de\r", "de"},  // Esc erases the line
           Case{"\r", ""},
       }) {
    ScriptedBackend keys;
    Console console(keys);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (c.keys[i] == '\0') {
        keys.PressExtended(static_cast<unsigned char>(c.keys[++i]));
      } else {
        keys.Type(c.keys.substr(i, 1));
      }
    }
    console.MoveCursor(3, 1);
    EXPECT_EQ(console.ReadLine("? "), c.line) << c.keys;
    EXPECT_EQ(console.screen().cursor_row(), 4);
    EXPECT_EQ(console.screen().cursor_column(), 1);
  }
}

TEST_F(ConsoleTest, ReadLineShowsThePromptAndTheLineAndStopsAt255) {
  keys_.Type(std::string(300, 'q') + "\r");
  console_.MoveCursor(2, 1);
  EXPECT_EQ(console_.ReadLine("Name: "), std::string(255, 'q'));
  EXPECT_EQ(Row(2), "Name: " + std::string(74, 'q'));
  EXPECT_EQ(Row(5), std::string(255 - 74 - 160, 'q'));
  EXPECT_EQ(console_.screen().cursor_row(), 6);
}

TEST_F(ConsoleTest, ALineEndingAtColumn80LeavesOneRow) {
  keys_.Type(std::string(78, 'w') + "\r");
  console_.ReadLine("> ");
  EXPECT_EQ(console_.screen().cursor_row(), 2);
  EXPECT_EQ(console_.screen().cursor_column(), 1);
}

TEST_F(ConsoleTest, PromptedInputTakesOneItem) {
  struct Case {
    std::string typed;
    std::string item;
    int redos;
  };
  for (const Case& c : {
           Case{"  hello  ", "hello", 0},
           Case{"\t 12", "12", 0},
           Case{"\"  a, b  \"", "  a, b  ", 0},
           Case{"\"open", "open", 0},
           Case{"\"x\"   ", "x", 0},
           Case{"", "", 0},
           Case{"a,b", "", 1},
           Case{"\"x\" y", "", 1},
           Case{"a,", "", 1},
       }) {
    ScriptedBackend keys;
    Console console(keys);
    keys.Type(c.typed + "\r");
    if (c.redos) keys.Type("again\r");
    const std::string item = console.PromptedInput("P? ");
    EXPECT_EQ(item, c.redos ? "again" : c.item) << c.typed;
    int redo_rows = 0;
    for (int row = 1; row <= 24; ++row) {
      if (console.screen().RowText(row).starts_with("Redo from start")) ++redo_rows;
    }
    EXPECT_EQ(redo_rows, c.redos) << c.typed;
  }
}

TEST_F(ConsoleTest, RedoFromStartStandsBelowAnEmptyRow) {
  keys_.Type("1,2\r3\r");
  console_.PromptedInput("N? ");
  EXPECT_EQ(Row(1), "N? 1,2");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "Redo from start");
  EXPECT_EQ(Row(4), "N? 3");
}

TEST_F(ConsoleTest, KeysWaitAndPause) {
  keys_.PressExtended(72);
  EXPECT_EQ(console_.WaitKey(), std::string(1, '\0'));  // scan code dropped
  keys_.PressExtended(80);
  EXPECT_EQ(console_.AwaitKey(), std::string("\0P", 2));
  EXPECT_EQ(console_.PollKey(), "");
  keys_.Type("k");
  console_.Pause(1);  // a key ends the pause and stays waiting
  EXPECT_EQ(console_.PollKey(), "k");
}

TEST(HeadlessConsole, NoKeyComesAndWaitingForOneIsRefused) {
  HeadlessBackend headless(nullptr);
  Console console(headless);
  EXPECT_EQ(console.PollKey(), "");
  console.Pause(5);  // at once
  EXPECT_THROW(console.AwaitKey(), NoKeyboard);
  EXPECT_THROW(console.ReadLine("x"), NoKeyboard);
}

}  // namespace
}  // namespace quizday
