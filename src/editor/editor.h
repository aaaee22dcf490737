// The question editor: the browse screen and the commands it starts.
#pragma once

#include <string>

#include "console/colour_pair.h"
#include "console/console.h"
#include "store/file_table.h"

namespace quizday {

// What the editor works on: the run's console, files and colours, and the
// run's values that the browse loop shares with its commands.
struct EditorRun {
  Console& console;
  FileTable& files;
  const ColourPair& bright_pair;
  const ColourPair& normal_pair;
  const float& sequence_number;  // shown on the first row
  float& record_count;
  float& current_record;
  std::string& LastWaitKey;

  void Select(const ColourPair& pair) const { quizday::Select(console, pair); }
};

// The browse loop. Returns only after Q has packed the file (the run then
// ends through the closing summary); its other ends unwind as ProgramEnd or
// RestartRequest.
void RunBrowseScreen(EditorRun& state);

// Sets KeyCode and ExtendedCode from the next key that is not all zeros.
struct CommandKey {
  int KeyCode = 0;
  int ExtendedCode = 0;
};
CommandKey ReadCommandKey(Console& console);

enum class SearchOutcome { kNothingToSearch, kChoseRecord, kRanToEnd };
SearchOutcome SearchQuestionFile(EditorRun& state);

void EditCurrentRecord(EditorRun& state);
void AddRecords(EditorRun& state);

}  // namespace quizday
