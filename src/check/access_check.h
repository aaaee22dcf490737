// What the user this check runs as may not write, of what the bulletin runs
// replace or make in the board's folder: every nightly run as that user would
// end with 75 there.
#pragma once

#include "check/check_report.h"

namespace quizday {

// An error for the folder, or for each of QUIZDAY.SEQ, QUIZDAY.QUE,
// QUIZDAY.ANS and QUIZDAY.RND that stands and may not be written, and for a
// QUIZDAY.LCK that may not be opened.
void CheckWriteAccess(CheckReport& report);

}  // namespace quizday
