#include "shell/file_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "console/errors.h"
#include "console/format.h"
#include "shell/round_check.h"
#include "store/line_break.h"
#include "store/record_stream.h"
#include "store/sequence_file.h"

namespace quizday {
namespace {

constexpr size_t kListedEntries = 10;
constexpr size_t kListedDuplicateGroups = 20;

std::string Plural(int64_t count, const std::string& one,
                   const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A number as the program prints it, without the blanks around it.
std::string Number(float value) {
  return TrimLeft(TrimRight(NumericPrintForm(value)));
}

struct RecordFindings {
  int64_t length = 0;
  int64_t whole_records = 0;
  int64_t piece = 0;  // bytes after the last whole record
  std::vector<int64_t> deleted, zero_bytes, control_bytes, long_questions,
      no_blank, full_length;
  // Questions upper-cased with blanks and zero bytes removed.
  std::map<std::string, std::vector<int64_t>> by_question;
};

bool HasControlByte(const QuestionRecord& record) {
  return std::any_of(record.bytes.begin(), record.bytes.end(), [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 1 && b <= 31) || b == 127;
  });
}

void Examine(int64_t n, const QuestionRecord& record, RecordFindings& found) {
  if (record.deleted()) {
    found.deleted.push_back(n);
    return;
  }
  if (std::find(record.bytes.begin(), record.bytes.end(), '\0') !=
      record.bytes.end()) {
    found.zero_bytes.push_back(n);
  }
  if (HasControlByte(record)) found.control_bytes.push_back(n);

  // The rule the bulletins and the browse screen break a question by.
  const std::string question = TrimRight(FieldText(record.question()));
  if (question.size() > static_cast<size_t>(kBreakLimit)) {
    found.long_questions.push_back(n);
    if (question.substr(0, kBreakLimit).find(' ') == std::string::npos) {
      found.no_blank.push_back(n);
    }
    if (question.size() == static_cast<size_t>(kFieldSize)) {
      found.full_length.push_back(n);
    }
  }

  std::string key;
  for (char c : question) {
    if (c != ' ' && c != '\0') key.push_back(c);
  }
  if (!key.empty()) found.by_question[UpperCase(key)].push_back(n);
}

RecordFindings ReadQuestionFile(FileTable& files) {
  RecordFindings found;
  files.OpenRecordFile(kQuestionFileName, 1);
  found.length = files.FileLength(1);
  found.whole_records = static_cast<int64_t>(WholePart(RecordCount(found.length)));
  found.piece = found.length - found.whole_records * kRecordSize;
  RecordReader reader(files, 1);
  for (int64_t n = 1; n <= found.whole_records; ++n) {
    reader.ReadNext();
    Examine(n, files.RecordBuffer, found);
  }
  files.CloseFile(1);
  return found;
}

}  // namespace

std::string RecordList(const std::vector<int64_t>& records) {
  std::vector<std::string> entries;
  size_t shown = 0;
  for (size_t i = 0; i < records.size() && entries.size() < kListedEntries;) {
    size_t j = i;
    while (j + 1 < records.size() && records[j + 1] == records[j] + 1) ++j;
    if (j - i >= 2) {
      entries.push_back(std::to_string(records[i]) + "-" +
                        std::to_string(records[j]));
    } else {
      j = i;
      entries.push_back(std::to_string(records[i]));
    }
    shown += j - i + 1;
    i = j + 1;
  }
  std::string text = records.size() == 1 ? "record " : "records ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += entries[i];
  }
  if (shown < records.size()) {
    text += " and " + std::to_string(records.size() - shown) + " others";
  }
  return text;
}

CheckReport CheckQuestionFiles(FileTable& files) {
  CheckReport report;
  auto tell = [&](std::string line) { report.lines.push_back(std::move(line)); };
  auto find = [&](std::string line) {
    report.lines.push_back(std::move(line));
    ++report.findings;
  };
  auto find_records = [&](const std::vector<int64_t>& records,
                          const std::string& what) {
    if (!records.empty()) find(what + ": " + RecordList(records));
  };

  // Opening a record file creates it; a check must not.
  RecordFindings found;
  struct stat st {};
  if (stat(kQuestionFileName, &st) != 0) {
    if (errno != ENOENT) RaiseErrno(errno);
    find("QUIZDAY.DBF: not found; the next run creates it empty");
  } else {
    found = ReadQuestionFile(files);
    const int64_t deleted = static_cast<int64_t>(found.deleted.size());
    tell("QUIZDAY.DBF: " + Plural(found.whole_records, "record", "records") +
         ", " + (deleted == 0 ? "none" : std::to_string(deleted)) +
         " deleted");
  }
  find_records(found.deleted,
               "Deleted, shown and chosen as empty until packing removes them");
  if (found.piece > 0) {
    find("A trailing piece of " + Plural(found.piece, "byte", "bytes") +
         " after record " + std::to_string(found.whole_records) +
         ", shorter than a record: packing drops it");
  }
  find_records(found.zero_bytes, "Zero bytes in a field (shown as blanks)");
  find_records(found.control_bytes,
               "Control bytes (1-31, 127) in a field (shown as their glyphs)");
  find_records(found.long_questions,
               "Questions longer than 78 characters, which the bulletins "
               "break in two");
  find_records(found.no_blank,
               "No blank within columns 1-78, so the break comes after the "
               "first character");
  find_records(found.full_length,
               "The full 150 characters, so the break drops the last one");

  std::vector<std::vector<int64_t>> duplicates;
  for (auto& [key, records] : found.by_question) {
    if (records.size() > 1) duplicates.push_back(std::move(records));
  }
  std::sort(duplicates.begin(), duplicates.end());
  for (size_t i = 0; i < duplicates.size() && i < kListedDuplicateGroups; ++i) {
    find("The same question (ignoring case and blanks): " +
         RecordList(duplicates[i]));
  }
  if (duplicates.size() > kListedDuplicateGroups) {
    find("The same question again in " +
         Plural(static_cast<int64_t>(duplicates.size() - kListedDuplicateGroups),
                "more group", "more groups"));
  }

  for (const RoundCheckLine& line : ShuffleRoundLines(files)) {
    if (line.finding) {
      find(line.text);
    } else {
      tell(line.text);
    }
  }

  // Where the next sequential run starts, read as start-up reads it.
  const float record_count = static_cast<float>(RecordCount(found.length));
  double read = 0;
  bool sequence_read = false;
  try {
    read = ReadSequenceFile(files).number;
    sequence_read = true;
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
    find(std::string("QUIZDAY.SEQ: ") + what +
         "; every run of RANDOM, SEQUENCE or EDIT ends with " +
         ErrorMessage(error.number));
  }
  if (sequence_read) {
    const float number = CorrectSequenceNumber(read, record_count);
    const double record = RoundToWhole(number);
    const float as_read = static_cast<float>(read);
    if (!(record >= 1)) {
      find("QUIZDAY.SEQ: line 1 reads " + Number(as_read) +
           "; the next SEQUENCE run ends with " +
           ErrorMessage(kBadRecordNumber));
    } else {
      std::string line = "QUIZDAY.SEQ: the next SEQUENCE run uses record " +
                         Number(static_cast<float>(record));
      if (as_read == 0) {
        line += " (line 1 holds 0 or no number)";
      } else if (as_read > record_count) {
        line += " (line 1 reads " + Number(as_read) +
                ", past the last record: the sequence starts again)";
      } else if (record != number) {
        line += " (line 1 reads " + Number(as_read) + ")";
      }
      const auto n = static_cast<int64_t>(record);
      if (n > found.whole_records) {
        find(line + ", which is not a whole record of QUIZDAY.DBF: its "
                    "bulletins would be empty or cut short");
      } else if (std::binary_search(found.deleted.begin(), found.deleted.end(),
                                    n)) {
        find(line + ", which is deleted: its bulletins would be empty");
      } else {
        tell(line);
      }
    }
  }

  tell(report.findings == 0
           ? "Nothing to report"
           : Plural(report.findings, "finding", "findings"));
  return report;
}

}  // namespace quizday
