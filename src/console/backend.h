// What the console needs from the outside world: a place to show the screen,
// a keyboard and a clock. The real terminal, the headless output and the tests
// each provide one.
#pragma once

#include <string>

#include "console/screen.h"

namespace quizday {

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;

  // Shows the screen as it stands. Called only when a key is awaited, a pause
  // begins or the program ends, never once per write.
  virtual void Show(const Screen& screen) = 0;

  // Called just before the screen is cleared and when the program ends, so that
  // an output without a screen can keep what the screen showed.
  virtual void BeforeClear(const Screen& screen) { (void)screen; }
  virtual void Finish(const Screen& screen) { Show(screen); }

  // False when there is no keyboard to read (no terminal).
  virtual bool HasKeyboard() const = 0;

  // Waits up to timeout_ms milliseconds (0: do not wait, -1: forever) for a key
  // and returns it in the PC form: one byte, or byte 0 and the scan code. ""
  // when none came.
  virtual std::string ReadKey(int timeout_ms) = 0;

  // Whether the run was asked to be quiet (--quiet, for cron): notes of what
  // is normal are then kept to itself; errors are still told.
  virtual bool Quiet() const { return false; }

  // Whether a key's bytes can be read now, without waiting.
  virtual bool KeyWaiting() const { return false; }

  // Seconds since midnight, with hundredths.
  virtual double SecondsSinceMidnight() = 0;
  // Today as "MM-DD-YYYY".
  virtual std::string Date() = 0;
};

}  // namespace quizday
