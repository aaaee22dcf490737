// The system clock and date, for the back ends that run on a real machine.
#pragma once

#include <string>

namespace quizday {

// Local time of day in seconds, to the hundredth below.
double SystemSecondsSinceMidnight();
// The local date as MM-DD-YYYY.
std::string SystemDate();

}  // namespace quizday
