#include "store/sequence_file.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/errors.h"
#include "console/format.h"
#include "fs/replace_file.h"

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
  // A byte 10 inside a line read is one that no byte 13 came before: a file
  // written with lone line feeds reads as a single line.
  bool lone_line_feed = false;
  try {
    files.OpenTextFile(kSequenceFileName, 2, TextMode::kInput);
    const std::string first_line = files.ReadTextLine(2);
    lone_line_feed = first_line.find('\n') != std::string::npos;
    SequenceFile read;
    for (std::size_t line = 2; line <= 6; ++line) {
      read.prefix_lines[line] = files.ReadTextLine(2);
      lone_line_feed |= read.prefix_lines[line].find('\n') != std::string::npos;
    }
    if (after == AfterReading::kClose) files.CloseFile(2);
    read.number = TextToNumber(first_line);
    return read;
  } catch (QuizdayError& error) {
    NameFile(error, kSequenceFileName);
    if (error.advice.empty() && error.file == kSequenceFileName) {
      error.advice = SequenceFileAdvice(error.number, lone_line_feed);
    }
    throw;
  }
}

std::string SequenceFileAdvice(int error_number, bool lone_line_feed) {
  if (error_number == kFileNotFound) return "run `quizday INIT` to make one";
  if (error_number != kInputPastEnd) return {};
  if (lone_line_feed) {
    return "its lines end with byte 10 alone; QUIZDAY.SEQ needs CR LF line "
           "ends: mend it with `sed -i 's/\\r*$/\\r/' QUIZDAY.SEQ`";
  }
  return "it needs six lines, each ending with CR LF: the next record number "
         "and five prefix lines";
}

std::string SequenceNumberLine(double next) {
  if (next >= kFirstPlainOnly && next <= kLastRecordNumber &&
      next == WholePart(next)) {
    std::string line(1, ' ');
    line += std::to_string(static_cast<int64_t>(next));
    line += ' ';
    return line;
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
  try {
    ReplaceFileContent(kSequenceFileName, content);
  } catch (QuizdayError& error) {
    NameFile(error, kSequenceFileName);
    throw;
  }
}

}  // namespace quizday
