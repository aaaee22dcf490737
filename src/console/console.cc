#include "console/console.h"

#include <algorithm>

#include "console/format.h"
#include "console/program_exit.h"

namespace quizday {

void Console::ClearScreen() {
  backend_.BeforeClear(screen_);
  screen_.set_written(false);
  screen_.Clear();
}

void Console::RequireKeyboard() {
  if (!backend_.HasKeyboard()) {
    throw NoKeyboard{"this run reads the keyboard and needs a terminal"};
  }
}

std::string Console::NextKey(int timeout_ms) {
  if (!waiting_keys_.empty()) {
    std::string key = std::move(waiting_keys_.front());
    waiting_keys_.pop_front();
    return key;
  }
  backend_.Show(screen_);
  return backend_.ReadKey(timeout_ms);
}

std::string Console::PollKey() {
  if (!backend_.HasKeyboard()) return {};
  return NextKey(0);
}

std::string Console::AwaitKey() {
  RequireKeyboard();
  for (;;) {
    std::string key = NextKey(-1);
    if (!key.empty()) return key;
  }
}

std::string Console::WaitKey() {
  std::string key = AwaitKey();
  key.resize(1);  // a key without a character gives byte 0 alone
  return key;
}

void Console::Pause(double seconds) {
  if (!backend_.HasKeyboard() || !waiting_keys_.empty()) return;
  backend_.Show(screen_);
  std::string key = backend_.ReadKey(static_cast<int>(seconds * 1000));
  if (!key.empty()) waiting_keys_.push_back(std::move(key));
}

float Console::ReadClock() {
  return static_cast<float>(backend_.SecondsSinceMidnight());
}

std::string Console::Today() { return backend_.Date(); }

namespace {

// The line being edited, laid out from a fixed place on the screen. Places are
// counted as one number, (row - 1) * 80 + column - 1, so that a line may run
// over several rows; the screen scrolls when the line reaches past row 24.
class LineEditor {
 public:
  explicit LineEditor(Screen& screen)
      : screen_(screen),
        start_((screen.cursor_row() - 1) * kScreenColumns +
               screen.cursor_column() - 1) {}

  std::string Edit(Console& console) {
    screen_.set_cursor_visible(true);
    bool changed = true;
    for (;;) {
      // The line is put on the screen only when no key waits to change it
      // again: a paste is a flood of keys.
      if (changed && !console.KeyWaiting()) {
        Draw();
        changed = false;
      }
      const std::string key = console.AwaitKey();
      changed = true;
      const auto first = static_cast<unsigned char>(key[0]);
      if (key.size() == 2) {
        Extended(static_cast<unsigned char>(key[1]));
      } else if (first == 13) {
        break;
      } else if (first == 8) {
        if (cursor_ > 0) line_.erase(--cursor_, 1);
      } else if (first == 27) {
        line_.clear();
        cursor_ = 0;
      } else if (first >= 32) {
        Type(static_cast<char>(first));
      }
    }
    Draw();
    Finish();
    return line_;
  }

 private:
  void Extended(unsigned char scan_code) {
    switch (scan_code) {
      case scan::kLeft:
        if (cursor_ > 0) --cursor_;
        break;
      case scan::kRight:
        if (cursor_ < line_.size()) ++cursor_;
        break;
      case scan::kHome:
        cursor_ = 0;
        break;
      case scan::kEnd:
        cursor_ = line_.size();
        break;
      case scan::kIns:
        inserting_ = !inserting_;
        break;
      case scan::kDel:
        if (cursor_ < line_.size()) line_.erase(cursor_, 1);
        break;
      default:
        break;
    }
  }

  void Type(char c) {
    if (cursor_ < line_.size() && !inserting_) {
      line_[cursor_++] = c;
    } else if (line_.size() < kMaxLineLength) {
      line_.insert(cursor_++, 1, c);
    }
  }

  // Scrolls until the place is on the screen's rows 1 to 24.
  int Visible(int place) {
    while (place >= kScrollRows * kScreenColumns) {
      screen_.ScrollUp();
      start_ -= kScreenColumns;
      place -= kScreenColumns;
    }
    return place;
  }

  void PutAt(int place, unsigned char byte) {
    if (place < 0) return;  // scrolled off the top
    screen_.PlaceCursor(place / kScreenColumns + 1, place % kScreenColumns + 1);
    screen_.PutByte(byte);
  }

  void Draw() {
    Visible(start_ + static_cast<int>(std::max(line_.size(), cursor_)));
    for (size_t i = 0; i < std::max(line_.size(), drawn_); ++i) {
      PutAt(start_ + static_cast<int>(i),
            i < line_.size() ? static_cast<unsigned char>(line_[i]) : ' ');
    }
    drawn_ = line_.size();
    const int place = start_ + static_cast<int>(cursor_);
    screen_.PlaceCursor(place / kScreenColumns + 1, place % kScreenColumns + 1);
  }

  // Enter: to the start of the row after the line. A line that ends exactly at
  // column 80 leaves a full row, which one line end leaves.
  void Finish() {
    screen_.set_cursor_visible(false);
    const int end = start_ + static_cast<int>(line_.size());
    if (!line_.empty() && end % kScreenColumns == 0) {
      screen_.PlaceCursor(end / kScreenColumns, kScreenColumns + 1);
    } else {
      screen_.PlaceCursor(end / kScreenColumns + 1, end % kScreenColumns + 1);
    }
    screen_.LineEnd();
  }

  Screen& screen_;
  int start_;
  std::string line_;
  size_t cursor_ = 0;
  size_t drawn_ = 0;
  bool inserting_ = false;
};

bool OnlyBlanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

}  // namespace

std::string Console::ReadLine(std::string_view prompt) {
  RequireKeyboard();
  screen_.WriteText(prompt);
  return LineEditor(screen_).Edit(*this);
}

std::string Console::PromptedInput(std::string_view prompt) {
  for (;;) {
    const std::string line = ReadLine(prompt);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) start = line.size();
    std::string item;
    std::string_view rest;
    if (start < line.size() && line[start] == '"') {
      const size_t close = line.find('"', start + 1);
      if (close == std::string::npos) {
        item = line.substr(start + 1);
      } else {
        item = line.substr(start + 1, close - start - 1);
        rest = std::string_view(line).substr(close + 1);
      }
    } else {
      const size_t comma = line.find(',', start);
      item = line.substr(start, comma == std::string::npos ? std::string::npos
                                                           : comma - start);
      item.resize(TrimmedEnd(item).size());
      if (comma != std::string::npos) rest = std::string_view(line).substr(comma);
    }
    if (OnlyBlanks(rest)) return item;
    WriteLine();
    WriteLine("Redo from start");
  }
}

}  // namespace quizday
