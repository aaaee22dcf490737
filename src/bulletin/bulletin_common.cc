#include "bulletin/bulletin_common.h"

#include "console/format.h"

namespace quizday {

void OpenAndMeasureQuestionFile(RunState& state) {
  state.files.CloseAllFiles();
  state.console.ClearScreen();
  state.files.OpenRecordFile(kQuestionFileName, 1);
  state.record_count = static_cast<float>(
      static_cast<double>(state.files.FileLength(1)) / kRecordSize);
}

void EchoQuestion(Console& console, const std::string& month_day,
                  const std::string& question) {
  console.WriteText("Quizday Question For ");
  console.WriteLine(month_day);
  console.WriteLine();
  console.WriteLine(question);
}

void EchoAnswer(Console& console, const std::string& answer) {
  console.WriteLine("Answer: ");
  console.WriteLine();
  console.WriteLine(answer);
}

std::string TrimmedQuestion(const RunState& state) {
  return TrimRight(FieldText(state.files.RecordBuffer.question()));
}

std::string TrimmedAnswer(const RunState& state) {
  return TrimRight(FieldText(state.files.RecordBuffer.answer()));
}

}  // namespace quizday
