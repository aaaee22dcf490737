// The console: the screen, keyboard and clock as the program uses them. All
// writing goes to the in-memory screen; the back end shows it when the program
// waits for a key, pauses or ends.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"
#include "console/errors.h"
#include "console/screen.h"

namespace quizday {

// Scan codes of the keys without a character.
namespace scan {
inline constexpr unsigned char kF1 = 59;
inline constexpr unsigned char kHome = 71;
inline constexpr unsigned char kUp = 72;
inline constexpr unsigned char kPgUp = 73;
inline constexpr unsigned char kLeft = 75;
inline constexpr unsigned char kRight = 77;
inline constexpr unsigned char kEnd = 79;
inline constexpr unsigned char kDown = 80;
inline constexpr unsigned char kPgDn = 81;
inline constexpr unsigned char kIns = 82;
inline constexpr unsigned char kDel = 83;
}  // namespace scan

inline constexpr int kMaxLineLength = 255;

class Console {
 public:
  explicit Console(ConsoleBackend& backend) : backend_(backend) {}

  void ClearScreen();
  void MoveCursor(int row, int column) { screen_.MoveCursor(row, column); }
  void SetColours(int foreground, int background) {
    screen_.SetColours(foreground, background);
  }
  void WriteText(std::string_view text, bool line_end = false) {
    screen_.WriteText(text, line_end);
  }
  void WriteLine(std::string_view text = {}) { screen_.WriteText(text, true); }

  // "" when no key waits, else one byte, or byte 0 and the scan code.
  std::string PollKey();
  // Polls until a key comes (the program's "poll until a key" loops), without
  // spinning: one byte, or two for a key without a character.
  std::string AwaitKey();
  // Whether a key can be read without waiting: then a screen about to be
  // changed again by it need not be drawn yet.
  bool KeyWaiting() const { return !waiting_keys_.empty() || backend_.KeyWaiting(); }
  // Waits for one key without echo: one byte; byte 0 alone for a key without
  // a character.
  std::string WaitKey();
  // Writes the prompt, then edits one line of up to 255 bytes at the cursor.
  // Enter moves to the start of the next row and returns the line as typed.
  std::string ReadLine(std::string_view prompt);
  // ReadLine, then takes one item apart: a text in double quotes, or the text
  // up to the first comma without trailing blanks. Asks again, after "Redo
  // from start", when more than blanks follows the item.
  std::string PromptedInput(std::string_view prompt);
  // Returns when the time is up or at once on a key, which stays waiting.
  void Pause(double seconds);

  // Seconds since midnight, with hundredths, single precision.
  float ReadClock();
  // "MM-DD-YYYY".
  std::string Today();

  // The program ends: the back end shows (or prints) the last screen, then
  // the notes kept for standard error go there.
  void Finish() {
    backend_.Finish(screen_);
    for (const std::string& note : notes_) ReportError(note);
    notes_.clear();
  }
  // A note for standard error while that is the terminal the screen is drawn
  // on: written by Finish, once the terminal is given back.
  void ReportAtFinish(std::string note) { notes_.push_back(std::move(note)); }

  const Screen& screen() const { return screen_; }
  Screen& screen() { return screen_; }
  ConsoleBackend& backend() { return backend_; }

 private:
  void RequireKeyboard();
  std::string NextKey(int timeout_ms);

  ConsoleBackend& backend_;
  Screen screen_;
  std::deque<std::string> waiting_keys_;
  std::vector<std::string> notes_;
};

}  // namespace quizday
