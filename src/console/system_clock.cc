#include "console/system_clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quizday {

double SystemSecondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 +
                         local.tm_sec + static_cast<double>(now.tv_nsec) / 1e9;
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
