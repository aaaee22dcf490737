#include "console/headless_backend.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "console/cp437.h"
#include "console/screen.h"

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
    text.erase(text.find_last_not_of(' ') + 1);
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
  if (!screen.written()) return;
  const std::string lines = ScreenLines(screen);
  std::fwrite(lines.data(), 1, lines.size(), out_);
  std::fflush(out_);
}

double SystemSecondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 +
                         local.tm_sec + now.tv_nsec / 1e9;
  return std::floor(seconds * 100) / 100;
}

std::string SystemDate() {
  const std::time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[40];  // room for any int fields, never truncated
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1,
                local.tm_mday, local.tm_year + 1900);
  return text;
}

}  // namespace quizday
