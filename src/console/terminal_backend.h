// The back end for a real terminal: the 25x80 screen drawn with ncursesw, the
// keyboard read through it, the system clock. Only this back end knows curses.
//
// The terminal is put back as it was on every way out: when the object is
// destroyed (main owns it, so a normal end and an unwinding exception both
// pass there), and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, which restore the
// terminal and then end the program with the signal's default action.
#pragma once

#include <memory>
#include <string>

#include "console/backend.h"
#include "console/screen.h"

namespace quizday {

class TerminalBackend : public ConsoleBackend {
 public:
  // Takes over the terminal on standard input and output. nullptr, with the
  // reason in `error`, when they are not a terminal or it cannot be used.
  static std::unique_ptr<TerminalBackend> Create(std::string& error);

  // Gives the terminal back and prints the last screen shown, so that it stays
  // readable above the shell's prompt.
  ~TerminalBackend() override;

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Show(const Screen& screen) override;
  // Shows the screen, then gives the terminal back at once and prints it. A
  // later Show or ReadKey takes the terminal over again.
  void Finish(const Screen& screen) override;
  bool HasKeyboard() const override { return true; }
  std::string ReadKey(int timeout_ms) override;
  bool KeyWaiting() const override;
  double SecondsSinceMidnight() override;
  std::string Date() override;

 private:
  struct Session;
  explicit TerminalBackend(std::unique_ptr<Session> session);

  void Resume();
  void Suspend();
  void Draw();
  void DrawIfOwed();  // draws a screen kept while keys were waiting
  void DrawTooSmall(int rows, int columns);
  void NoticeResize();
  // Adds one byte from the terminal to the bytes awaiting decoding; false when
  // none came within wait_ms milliseconds. Handles resizes on the way.
  bool ReadByte(int wait_ms);

  std::unique_ptr<Session> session_;
  Screen last_shown_;
  bool has_shown_ = false;
  // A screen shown while keys were waiting, not drawn yet.
  const Screen* owed_screen_ = nullptr;
  bool suspended_ = false;
  bool hung_up_ = false;  // the terminal went away
};

}  // namespace quizday
