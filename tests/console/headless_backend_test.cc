#include "console/headless_backend.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "console/console.h"
#include "console/errors.h"
#include "console/screen.h"
#include "shell/shell.h"
#include "test_support.h"

namespace quizday {
namespace {

std::string Printed(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(HeadlessBackendTest, ScreenLinesStopAtTheLastRowWithText) {
  Screen screen;
  EXPECT_EQ(HeadlessBackend::ScreenLines(screen), "");

  screen.MoveCursor(2, 3);
  screen.WriteText("Hello   ");
  screen.MoveCursor(4, 1);
  screen.WriteText("\x1b\x18 end");
  // A blank row between two written ones stays; blank rows after them go.
  EXPECT_EQ(HeadlessBackend::ScreenLines(screen),
            "\n  Hello\n\n←↑ end\n");
}

TEST(HeadlessBackendTest, ScreenLinesKeepFullRowsAndTrimByteZero) {
  Screen screen;
  screen.WriteText(std::string(kScreenColumns, 'x'));
  screen.MoveCursor(25, 1);
  screen.WriteText(std::string("z\0\0", 3));
  EXPECT_EQ(HeadlessBackend::ScreenLines(screen),
            std::string(kScreenColumns, 'x') + "\n" + std::string(23, '\n') +
                "z\n");
}

TEST(HeadlessBackendTest, PrintsOnlyWhatWasWrittenSinceItLastLooked) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessBackend backend(out);
  Screen screen;
  backend.Finish(screen);  // nothing written: nothing printed
  EXPECT_EQ(Printed(out), "");

  screen.WriteText("RANDOM bulletin", true);
  backend.BeforeClear(screen);
  screen.set_written(false);
  backend.Finish(screen);  // the same rows, not written again
  screen.WriteText("Done");
  backend.Finish(screen);
  EXPECT_EQ(Printed(out), "RANDOM bulletin\nRANDOM bulletin\nDone\n");
  std::fclose(out);
}

// The editor run by cron: the browse screen is drawn, and the first key it
// waits for ends the run with the status that says a terminal is needed.
TEST(HeadlessBackendTest, AnEditorRunEndsAtItsFirstKeyWait) {
  testing::ScopedTempDir dir;
  testing::WriteFile("QUIZDAY.DBF", testing::Record("Question 1", "Answer 1"));
  testing::WriteFile("QUIZDAY.SEQ", " 1 \r\n\r\n\r\n\r\n\r\n\r\n");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessBackend backend(out);
  Console console(backend);
  EXPECT_EQ(RunQuizday(console, "EDIT"), kExitNoKeyboard);
  console.Finish();
  const std::string printed = Printed(out);
  EXPECT_NE(printed.find("Currently Selected File: QUIZDAY.DBF"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Question 1"), std::string::npos) << printed;
  std::fclose(out);
}

}  // namespace
}  // namespace quizday
