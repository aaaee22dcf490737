// Steps both bulletin modes share.
#pragma once

#include <string>

#include "store/run_state.h"

namespace quizday {

// Closes all files, clears the screen, opens QUIZDAY.DBF as file 1 and sets
// RecordCount from its length, the fraction kept.
void OpenAndMeasureQuestionFile(RunState& state);

// The screen echo of each bulletin: the heading, an empty line and the
// question; "Answer: ", an empty line and the answer.
void EchoQuestion(Console& console, const std::string& month_day,
                  const std::string& question);
void EchoAnswer(Console& console, const std::string& answer);

// The fields of RecordBuffer without their trailing blanks.
std::string TrimmedQuestion(const RunState& state);
std::string TrimmedAnswer(const RunState& state);

}  // namespace quizday
