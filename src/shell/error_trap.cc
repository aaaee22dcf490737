#include "console/errors.h"
#include "console/format.h"
#include "shell/shell.h"

namespace quizday {

namespace {

// A bad record number on a file without a complete record gives the file its
// first record, so that the next editor run has something to show.
void SeedEmptyQuestionFile(FileTable& files) {
  files.CloseAllFiles();
  files.OpenRecordFile(kQuestionFileName, 1);
  if (files.FileLength(1) < kRecordSize) {
    AssignFixed(files.RecordBuffer.question(), "First Entry!");
    files.WriteRecord(1, 1);
  }
  files.CloseAllFiles();
}

}  // namespace

int RunErrorTrap(RunState& state, const QuizdayError& error) {
  const int error_number = error.number;
  const std::string message = ErrorMessage(error_number);
  try {
    if (!message.empty()) {
      state.console.MoveCursor(10, 2);
      state.console.WriteLine(message);
    }
    if (error_number == kBadRecordNumber) SeedEmptyQuestionFile(state.files);
    state.files.CloseAllFiles();
  } catch (const QuizdayError& second) {
    // Not trapped again: say so and end with the first number.
    ReportError("error " + std::to_string(second.number) +
                " while reporting error " + std::to_string(error_number));
  }
  if (!state.console.backend().HasKeyboard()) {
    ReportError(ErrorReportText(error));
  }
  return error_number;
}

}  // namespace quizday
