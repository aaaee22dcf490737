// The question editor: the browse screen and the commands it starts.
#pragma once

#include "store/run_state.h"

namespace quizday {

// The browse loop. Returns only after Q has packed the file (the run then
// ends through the closing summary); its other ends unwind as ProgramEnd or
// RestartRequest.
void RunBrowseScreen(RunState& state);

// Sets KeyCode and ExtendedCode from the next key that is not all zeros.
struct CommandKey {
  int KeyCode = 0;
  int ExtendedCode = 0;
};
CommandKey ReadCommandKey(Console& console);

enum class SearchOutcome { kNothingToSearch, kChoseRecord, kRanToEnd };
SearchOutcome SearchQuestionFile(RunState& state);

void EditCurrentRecord(RunState& state);
void AddRecords(RunState& state);

}  // namespace quizday
