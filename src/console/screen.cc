#include "console/screen.h"

#include "console/errors.h"

namespace quizday {

Screen::Screen() {
  for (auto& row : cells_) row.fill(Cell{});
}

void Screen::Clear() {
  const Cell blank{' ', static_cast<uint8_t>(foreground_),
                   static_cast<uint8_t>(background_), blink_};
  const bool all_rows = !cleared_once_ || !(blank == last_clear_blank_);
  for (std::size_t row = 0; row < kScrollRows; ++row) {
    if (all_rows || changed_rows_[row]) cells_[row].fill(blank);
  }
  changed_rows_.reset();
  last_clear_blank_ = blank;
  cleared_once_ = true;
  row_ = 1;
  column_ = 1;
}

void Screen::MoveCursor(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    RaiseError(kIllegalFunctionCall);
  }
  row_ = row;
  column_ = column;
}

void Screen::SetColours(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 7) {
    RaiseError(kIllegalFunctionCall);
  }
  foreground_ = foreground & 15;
  blink_ = foreground >= 16;
  background_ = background;
}

void Screen::Scroll() {
  for (std::size_t row = 1; row < kScrollRows; ++row) {
    cells_[row - 1] = cells_[row];
  }
  const Cell blank{' ', static_cast<uint8_t>(foreground_),
                   static_cast<uint8_t>(background_), blink_};
  cells_[Index(kScrollRows)].fill(blank);
  changed_rows_.set();
}

// Row 24 is the last row that scrolling reaches; a line end there (or on row
// 25) scrolls rows 1 to 24 and leaves the cursor on row 24.
void Screen::NextRow() {
  column_ = 1;
  if (row_ >= kScrollRows) {
    Scroll();
    row_ = kScrollRows;
  } else {
    ++row_;
  }
}

void Screen::LineEnd() {
  written_ = true;
  NextRow();
}

void Screen::PutByte(unsigned char byte) {
  written_ = true;
  if (column_ > kScreenColumns) NextRow();  // a full row waits for this byte
  changed_rows_.set(Index(row_));
  cells_[Index(row_)][Index(column_)] =
      Cell{byte, static_cast<uint8_t>(foreground_),
           static_cast<uint8_t>(background_), blink_};
  ++column_;
}

void Screen::WriteText(std::string_view text, bool line_end) {
  written_ = true;
  const int room = kScreenColumns - column_ + 1;
  if (static_cast<int>(text.size()) > room && column_ != 1) NextRow();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 13 || byte == 10) {
      NextRow();
    } else {
      PutByte(byte);
    }
  }
  if (line_end) NextRow();
}

std::string Screen::RowText(int row) const {
  std::string text;
  text.reserve(kScreenColumns);
  for (const Cell& cell : cells_[Index(row)]) {
    text.push_back(static_cast<char>(cell.byte));
  }
  return text;
}

}  // namespace quizday
