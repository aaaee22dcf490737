// The two bulletin modes. Each writes QUIZDAY.QUE and QUIZDAY.ANS, echoes them
// on the screen and returns; the run then ends through the closing summary.
#pragma once

#include "store/run_state.h"

namespace quizday {

void RunRandomBulletin(RunState& state);
void RunSequentialBulletin(RunState& state);

// The record a draw picks from the whole records of the file: every record
// from 1 to whole_records equally likely.
double ChooseRandomRecord(float draw, double whole_records);

}  // namespace quizday
