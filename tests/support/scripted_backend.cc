#include "support/scripted_backend.h"

namespace quizday {

void ScriptedBackend::Type(std::string_view bytes) {
  for (char c : bytes) keys_.emplace_back(1, c);
}

void ScriptedBackend::PressKey(std::string key) { keys_.push_back(std::move(key)); }

void ScriptedBackend::PressExtended(unsigned char scan_code) {
  keys_.push_back(std::string{'\0', static_cast<char>(scan_code)});
}

void ScriptedBackend::Show(const Screen& screen) {
  ++shows_;
  if (on_show) on_show(screen);
}

std::string ScriptedBackend::ReadKey(int timeout_ms) {
  if (keys_.empty()) {
    if (timeout_ms < 0) throw ScriptExhausted{};
    return {};
  }
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

double ScriptedBackend::SecondsSinceMidnight() {
  if (!readings_.empty()) {
    clock_ = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return clock_;
  }
  const double now = clock_;
  clock_ += clock_step_;
  return now;
}

}  // namespace quizday
