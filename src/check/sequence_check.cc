#include "check/sequence_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/colour_codes.h"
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

// The colour-code dialects a prefix line appears to hold, by name.
std::vector<std::string> DialectsIn(const std::string& line) {
  std::vector<std::string> found;
  int attribute = 0;
  if (FindColourCode(line, 0, attribute) != std::string::npos) {
    found.push_back("PCBoard @X codes");
  }
  if (line.find("\x1b[") != std::string::npos) found.push_back("ANSI escapes");
  for (size_t at = line.find('|'); at != std::string::npos; at = line.find('|', at + 1)) {
    if (IsPipeCodeAt(line, at)) {
      found.push_back("pipe codes");
      break;
    }
  }
  if (line.find('\x01') != std::string::npos) found.push_back("Ctrl-A codes");
  return found;
}

// What each prefix line's colour codes appear to be, a mix of them, and @X
// codes written with small hex letters, which one board does not read.
void CheckPrefixDialects(CheckReport& report, const PrefixLines& prefix) {
  std::vector<std::string> all;
  for (int n = 2; n <= 5; ++n) {
    const std::string& line = prefix[static_cast<size_t>(n)];
    const std::vector<std::string> found = DialectsIn(line);
    if (found.empty()) continue;
    std::string told = "QUIZDAY.SEQ line " + std::to_string(n) + ": ";
    for (size_t i = 0; i < found.size(); ++i) {
      told += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
      if (std::find(all.begin(), all.end(), found[i]) == all.end()) all.push_back(found[i]);
    }
    if (found.front() == "PCBoard @X codes") {
      told += found.size() == 1 ? " (--codes translates them for other boards)"
                                : " (--codes translates only the @X codes)";
    }
    report.Tell(told);
    int attribute = 0;
    for (size_t at = FindColourCode(line, 0, attribute); at != std::string::npos;
         at = FindColourCode(line, at + 4, attribute)) {
      const std::string code = line.substr(at, 4);
      if (code != UpperCase(code)) {
        report.Note("QUIZDAY.SEQ line " + std::to_string(n) + ": " + code +
                    " has small hex letters, which some boards do not read: write " +
                    UpperCase(code));
        break;
      }
    }
  }
  if (all.size() > 1) {
    std::string told = "QUIZDAY.SEQ: the prefix lines mix colour codes of more than one "
                       "kind (";
    for (size_t i = 0; i < all.size(); ++i) told += (i == 0 ? "" : ", ") + all[i];
    report.Note(told + "); a board reads one of them");
  }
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
    const SequenceFile sequence = ReadSequenceFile(files);
    read = sequence.number;
    CheckPrefixDialects(report, sequence.prefix_lines);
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
