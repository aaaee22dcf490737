// A back end for tests: keys come from a script, the clock and the date are
// set by the test, and nothing is shown anywhere.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"

namespace quizday {

class ScriptedBackend : public ConsoleBackend {
 public:
  // Keys in the PC form; Key("\0H") style two-byte keys are allowed.
  void Type(std::string_view bytes);  // each byte one key
  void PressKey(std::string key);     // one key, one or two bytes
  void PressExtended(unsigned char scan_code);

  void set_clock(double seconds) { clock_ = seconds; }
  void set_clock_step(double seconds) { clock_step_ = seconds; }
  // Readings handed out in turn; the last one stays.
  void set_clock_readings(std::vector<double> readings) {
    readings_.assign(readings.begin(), readings.end());
  }
  void set_date(std::string date) { date_ = std::move(date); }
  void set_has_keyboard(bool has) { has_keyboard_ = has; }

  // Called with the screen each time a key is awaited; lets a test look at the
  // screen at that moment.
  std::function<void(const Screen&)> on_show;
  // Called with the screen just before each clear.
  std::function<void(const Screen&)> on_clear;

  void Show(const Screen& screen) override;
  void BeforeClear(const Screen& screen) override {
    if (on_clear) on_clear(screen);
  }
  bool HasKeyboard() const override { return has_keyboard_; }
  std::string ReadKey(int timeout_ms) override;
  double SecondsSinceMidnight() override;
  std::string Date() override { return date_; }

  // The script ran out while the program waited for a key forever.
  struct ScriptExhausted {};

  size_t keys_left() const { return keys_.size(); }
  int shows() const { return shows_; }

 private:
  std::deque<std::string> keys_;
  double clock_ = 45296.17;
  double clock_step_ = 0;
  std::deque<double> readings_;
  std::string date_ = "12-21-2026";
  bool has_keyboard_ = true;
  int shows_ = 0;
};

}  // namespace quizday
