// Packing: the question file rewritten without its deleted records.
#pragma once

#include "store/run_state.h"

namespace quizday {

// Copies every record whose question does not begin with a blank, in order,
// into "tempfile", flushes it and renames it over QUIZDAY.DBF; then shows the
// count kept. The caller goes on to the closing summary.
void PackQuestionFile(RunState& state);

}  // namespace quizday
