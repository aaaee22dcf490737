#include "store/sequence_file.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/format.h"
#include "console/errors.h"
#include "store/replace_file.h"

namespace quizday {
namespace {

// The first whole number that the print form gives in seven significant
// digits ("1E+07"), which would read back as another number.
constexpr double kFirstPlainOnly = 10000000;

}  // namespace

float CorrectSequenceNumber(double read, float record_count) {
  float number = static_cast<float>(read);
  if (number == 0) number = 1;
  if (number > record_count) number = 1;
  return number;
}

SequenceFile ReadSequenceFile(FileTable& files, AfterReading after) {
  files.OpenTextFile(kSequenceFileName, 2, TextMode::kInput);
  const std::string first_line = files.ReadTextLine(2);
  SequenceFile read;
  for (std::size_t line = 2; line <= 6; ++line) {
    read.prefix_lines[line] = files.ReadTextLine(2);
  }
  if (after == AfterReading::kClose) files.CloseFile(2);
  read.number = TextToNumber(first_line);
  return read;
}

std::string SequenceNumberLine(double next) {
  if (next >= kFirstPlainOnly && next <= kLastRecordNumber &&
      next == WholePart(next)) {
    return " " + std::to_string(static_cast<int64_t>(next)) + " ";
  }
  return NumericPrintForm(static_cast<float>(next));
}

void WriteSequenceFile(double next_number, const PrefixLines& prefix_lines) {
  std::string content = SequenceNumberLine(next_number) + "\r\n";
  for (std::size_t line = 2; line <= 6; ++line) {
    content += prefix_lines[line] + "\r\n";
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
