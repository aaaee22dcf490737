/*
 * Copies question records out as CSV text and appends parsed CSV rows as new records, both through
 * file 1 of the file table. Export walks the whole records in order and hands over blocks of rows.
 * Import checks first the text and then the file length before it writes anything; from then on an
 * error cuts the file back to the length measured at the start.
 */
#include "store/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/format.h"
#include "console/errors.h"
#include "store/question_csv.h"
#include "store/record_stream.h"

namespace quizday {
namespace {

constexpr size_t kOutputBlock = 64 * 1024;

}  // namespace

int64_t ExportQuestions(FileTable& files,
                        const std::function<void(std::string_view)>& out) {
  // Opening a record file creates it; an export must not.
  struct stat st {};
  if (stat(kQuestionFileName, &st) != 0) {
    RaiseError(errno == ENOENT ? kFileNotFound : ErrorNumberFromErrno(errno));
  }
  files.OpenRecordFile(kQuestionFileName, 1);
  const int64_t whole_records = files.FileLength(1) / kRecordSize;
  RecordReader reader(files, 1);
  std::string text = kCsvHeader;
  int64_t rows = 0;
  for (int64_t n = 1; n <= whole_records; ++n) {
    reader.ReadNext();
    const QuestionRecord& record = files.RecordBuffer;
    if (record.deleted()) continue;
    text += FormatQuestionCsvRow(record.question(), record.answer());
    ++rows;
    // Tested after a whole row, so a piece may pass 64 KiB but does not split a row. The last call
    // to out may carry an empty text.
    if (text.size() >= kOutputBlock) {
      out(text);
      text.clear();
    }
  }
  files.CloseFile(1);
  out(text);
  return rows;
}

ImportResult ImportQuestions(FileTable& files, std::string_view csv) {
  ImportResult result;
  const ParsedQuestions parsed = ParseQuestionCsv(csv);
  for (const CsvProblem& problem : parsed.problems) {
    result.problems.push_back("line " + std::to_string(problem.line) + ": " +
                              problem.reason);
  }
  if (!result.problems.empty()) return result;

  files.OpenRecordFile(kQuestionFileName, 1, Sharing::kDenyWrite);
  const int64_t length = files.FileLength(1);
  if (length % kRecordSize != 0) {
    files.CloseFile(1);
    result.problems.push_back(
        std::string(kQuestionFileName) + " ends in a piece of " +
        std::to_string(length % kRecordSize) +
        " bytes, shorter than a record; pack the file first (EDIT, then Q)");
    return result;
  }
  // Records count from 1: a file of 12 whole records gives 13, and the third row then goes to 13 +
  // 2 = 15.
  const int64_t first = length / kRecordSize + 1;
  try {
    for (const CsvQuestion& row : parsed.rows) {
      AssignFixed(files.RecordBuffer.question(), row.question);
      AssignFixed(files.RecordBuffer.answer(), row.answer);
      files.WriteRecord(1, static_cast<double>(first + result.added));
      ++result.added;
    }
    // Inside the try, so that a QuizdayError from the sync also undoes the append.
    files.SyncFile(1);
  } catch (const QuizdayError&) {
    // All or nothing: the records written so far go again.
    if (files.IsOpen(1) && ftruncate(files.Descriptor(1), length) == 0) {
      fsync(files.Descriptor(1));
    }
    throw;
  }
  files.CloseFile(1);
  return result;
}

}  // namespace quizday
