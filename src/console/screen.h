// The in-memory text screen: 25 rows of 80 cells, counted from 1. Clearing and
// scrolling act on rows 1 to 24 only. The back ends show this screen; the
// program's logic never talks to a terminal.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quizday {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScrollRows = 24;

struct Cell {
  unsigned char byte = ' ';  // code page 437
  uint8_t foreground = 7;    // 0-15
  uint8_t background = 0;    // 0-7
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen();

  // Rows 1 to 24 become blanks in the current colours; cursor to 1, 1.
  void Clear();
  // Row 1-25, column 1-80; error 5 outside.
  void MoveCursor(int row, int column);
  // Foreground 0-15, or 16-31 for blinking; background 0-7; error 5 outside.
  void SetColours(int foreground, int background);

  // Writes one item at the cursor. An item longer than the room left on the
  // row starts on the next row unless the cursor is at column 1. Bytes 13 and
  // 10 go to column 1 of the next row; past row 24, rows 1-24 scroll up.
  void WriteText(std::string_view text, bool line_end = false);

  // A single byte at the cursor, with none of the item rules (the line editor
  // uses it).
  void PutByte(unsigned char byte);
  void LineEnd();
  // Places the cursor with no range check on the column: 81 stands for a
  // full row (the line editor puts it there after a line that fills a row).
  void PlaceCursor(int row, int column) {
    row_ = row;
    column_ = column;
  }
  // Rows 1 to 24 move up one; row 24 becomes blank in the current colours.
  void ScrollUp() { Scroll(); }

  const Cell& CellAt(int row, int column) const {
    return cells_[Index(row)][Index(column)];
  }
  // The row's bytes, 80 of them, trailing blanks included.
  std::string RowText(int row) const;

  int cursor_row() const { return row_; }
  // Column 81 means a full row waits for the next character or line end.
  int cursor_column() const { return column_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }

  bool cursor_visible() const { return cursor_visible_; }
  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }

  // Set by every write and clear; the headless back end prints the rows only
  // when something was written since it last looked.
  bool written() const { return written_; }
  void set_written(bool written) { written_ = written; }

 private:
  // The array index of a row or column counted from 1; callers keep
  // positions on the screen, so the value is never negative.
  static std::size_t Index(int position) {
    return static_cast<std::size_t>(position - 1);
  }
  void Scroll();
  void NextRow();

  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_;
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  bool blink_ = false;
  bool cursor_visible_ = false;
  bool written_ = false;
  // Rows changed since the last clear, so that clearing an almost blank
  // screen (the search clears after every record) touches only those rows.
  std::bitset<kScreenRows> changed_rows_;
  Cell last_clear_blank_;
  bool cleared_once_ = false;
};

}  // namespace quizday
