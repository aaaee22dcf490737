// The back end for runs without a terminal (cron, a board's nightly event):
// no key ever comes, pauses end at once, and the rows written on the screen go
// to standard output as plain UTF-8 lines each time the screen is cleared and
// when the program ends.
#pragma once

#include <cstdio>
#include <string>

#include "console/backend.h"

namespace quizday {

class HeadlessBackend : public ConsoleBackend {
 public:
  // With no `out` (a quiet run) the rows go nowhere.
  explicit HeadlessBackend(std::FILE* out = stdout) : out_(out) {}

  void Show(const Screen&) override {}
  void BeforeClear(const Screen& screen) override { PrintRows(screen); }
  void Finish(const Screen& screen) override { PrintRows(screen); }
  bool HasKeyboard() const override { return false; }
  bool Quiet() const override { return out_ == nullptr; }
  std::string ReadKey(int) override { return {}; }
  double SecondsSinceMidnight() override;
  std::string Date() override;

  // The errno of the first write to `out` that failed; 0 while none has.
  int write_error() const { return write_error_; }

  // Rows 1 to the last one holding anything, trailing blanks removed.
  static std::string ScreenLines(const Screen& screen);

 private:
  void PrintRows(const Screen& screen);
  std::FILE* out_;
  int write_error_ = 0;
};

}  // namespace quizday
