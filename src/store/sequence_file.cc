#include "store/sequence_file.h"

#include <sys/stat.h>

#include "console/format.h"
#include "console/program_exit.h"
#include "store/replace_file.h"

namespace quizday {

float CorrectSequenceNumber(double read, float record_count) {
  float number = static_cast<float>(read);
  if (number == 0) number = 1;
  if (number > record_count) number = 1;
  return number;
}

void ReadSequenceFile(RunState& state) {
  FileTable& files = state.files;
  files.OpenTextFile(kSequenceFileName, 2, TextMode::kInput);
  files.ReadTextLine(2);
  for (int line = 2; line <= 6; ++line) {
    state.prefix_lines[line] = files.ReadTextLine(2);
  }
  files.CloseFile(2);
  files.OpenTextFile(kSequenceFileName, 2, TextMode::kInput);
  state.sequence_number =
      CorrectSequenceNumber(TextToNumber(files.ReadTextLine(2)), state.record_count);
  files.CloseFile(2);
}

void RereadSequenceFile(RunState& state) {
  FileTable& files = state.files;
  files.OpenTextFile(kSequenceFileName, 2, TextMode::kInput);
  const std::string first_line = files.ReadTextLine(2);
  for (int line = 2; line <= 5; ++line) {
    state.prefix_lines[line] = files.ReadTextLine(2);
  }
  state.sequence_number =
      CorrectSequenceNumber(TextToNumber(first_line), state.record_count);
}

void WriteSequenceFile(RunState& state) {
  const float next = state.sequence_number + 1.0f;
  std::string content = NumericPrintForm(next) + "\r\n";
  for (int line = 2; line <= 6; ++line) {
    content += state.prefix_lines[line] + "\r\n";
  }
  // A link from QUIZDAY.SEQ to the question file would have the question
  // file replaced by these six lines.
  struct stat sequence {}, questions{};
  if (stat(kSequenceFileName, &sequence) == 0 &&
      stat(kQuestionFileName, &questions) == 0 &&
      sequence.st_dev == questions.st_dev &&
      sequence.st_ino == questions.st_ino) {
    RaiseError(kPathFileAccessError);
  }
  // Written beside the old file and renamed over it: a crash or a full disk
  // leaves the old file whole, never a short one.
  ReplaceFileContent(kSequenceFileName, content);
}

}  // namespace quizday
