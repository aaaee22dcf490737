#include "console/headless_backend.h"

#include <cerrno>
#include <cstdio>

#include "console/cp437.h"
#include "console/format.h"
#include "console/screen.h"
#include "console/system_clock.h"

namespace quizday {

double HeadlessBackend::SecondsSinceMidnight() {
  return SystemSecondsSinceMidnight();
}

std::string HeadlessBackend::Date() { return SystemDate(); }

std::string HeadlessBackend::ScreenLines(const Screen& screen) {
  std::string lines;
  std::string pending_blank_rows;  // written only if a later row holds text
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string text = Cp437ToUtf8(screen.RowText(row));
    // Byte 0 shows as a blank too, so trimming the glyphs trims both.
    text.resize(TrimmedEnd(text).size());
    if (text.empty()) {
      pending_blank_rows += '\n';
      continue;
    }
    lines += pending_blank_rows;
    pending_blank_rows.clear();
    lines += text;
    lines += '\n';
  }
  return lines;
}

void HeadlessBackend::PrintRows(const Screen& screen) {
  if (out_ == nullptr || !screen.written()) return;
  const std::string lines = ScreenLines(screen);
  errno = 0;
  if ((std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() ||
       std::fflush(out_) != 0) &&
      write_error_ == 0) {
    write_error_ = errno != 0 ? errno : EIO;
  }
}

}  // namespace quizday
