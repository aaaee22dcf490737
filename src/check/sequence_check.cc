#include "check/sequence_check.h"

#include <string>

#include "console/errors.h"
#include "console/format.h"
#include "store/question_record.h"
#include "store/sequence_file.h"

namespace quizday {
namespace {

// A number as the program prints it, without the blanks around it.
std::string Number(float value) {
  return TrimLeft(TrimRight(NumericPrintForm(value)));
}

bool RecordIsDeleted(FileTable& files, int64_t record) {
  files.OpenRecordFile(kQuestionFileName, 1);
  files.ReadRecord(1, static_cast<double>(record));
  files.CloseFile(1);
  return files.RecordBuffer.deleted();
}

}  // namespace

void CheckSequenceFile(CheckReport& report, int64_t question_file_length,
                       FileTable& files) {
  const float record_count = static_cast<float>(RecordCount(question_file_length));
  const int64_t whole_records = question_file_length / kRecordSize;
  double read = 0;
  try {
    read = ReadSequenceFile(files).number;
  } catch (const QuizdayError& error) {
    if (error.number != kFileNotFound && error.number != kInputPastEnd &&
        error.number != kOverflow) {
      throw;
    }
    files.CloseAllFiles();
    const char* what = error.number == kFileNotFound ? "not found"
                       : error.number == kInputPastEnd
                           ? "fewer than six lines"
                           : "line 1 is a number too large";
    std::string line = std::string("QUIZDAY.SEQ: ") + what +
                       "; every run of SEQUENCE, RANDOM, SHUFFLE or EDIT ends with " +
                       ErrorMessage(error.number);
    if (!error.advice.empty()) line += " (" + error.advice + ")";
    report.Error(line);
    return;
  }
  const float number = CorrectSequenceNumber(read, record_count);
  const double record = RoundToWhole(number);
  const float as_read = static_cast<float>(read);
  if (!(record >= 1)) {
    report.Error("QUIZDAY.SEQ: line 1 reads " + Number(as_read) +
                 "; the next SEQUENCE run ends with " + ErrorMessage(kBadRecordNumber));
    return;
  }
  std::string line =
      "QUIZDAY.SEQ: the next SEQUENCE run uses record " + Number(static_cast<float>(record));
  if (as_read == 0) {
    line += " (line 1 holds 0 or no number)";
  } else if (as_read > record_count) {
    line += " (line 1 reads " + Number(as_read) +
            ", past the last record: the sequence starts again)";
  } else if (record != number) {
    line += " (line 1 reads " + Number(as_read) + ")";
  }
  const auto n = static_cast<int64_t>(record);
  if (whole_records == 0) {
    report.Tell(line);  // told above: no complete question at all
  } else if (n > whole_records) {
    report.Error(line + ", which is not a whole record of QUIZDAY.DBF: its "
                        "bulletins would be cut short");
  } else if (RecordIsDeleted(files, n)) {
    report.Note(line + ", which is deleted: its bulletins would be empty");
  } else {
    report.Tell(line);
  }
}

}  // namespace quizday
