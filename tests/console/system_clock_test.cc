#include "console/system_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

namespace quizday {
namespace {

TEST(SystemClockTest, ClockAndDateFromTheSystem) {
  const double seconds = SystemSecondsSinceMidnight();
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 86401);
  const double hundredths = seconds * 100;
  EXPECT_NEAR(hundredths, std::round(hundredths), 1e-6);

  const std::string date = SystemDate();
  EXPECT_TRUE(std::regex_match(date, std::regex(R"((0[1-9]|1[0-2])-[0-3]\d-\d{4})")))
      << date;
}

}  // namespace
}  // namespace quizday
