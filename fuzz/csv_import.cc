// The import reader on any text, as CSV with each delimiter or as JSON (the
// first byte chooses). Every row it accepts must fit a record (a question of
// 1 to 150 bytes not beginning with a blank, an answer of at most 150),
// rows and problems must come in line order, the counts must add up, and the
// accepted rows, stored as records and exported again, must import back as
// the same fields. With a bit of the first byte, duplicates are also told
// through scratch files from the first question on, which must give the
// same rows, problems and report.
#include <cstdint>
#include <string>

#include "console/format.h"
#include "fuzz_support.h"
#include "store/question_record.h"
#include "transfer/csv_reader.h"
#include "transfer/csv_writer.h"
#include "transfer/question_import.h"

namespace fuzz = quizday::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  quizday::ImportOptions options;
  options.json = (mode & 1) != 0;
  options.choices = options.json && (mode & 2) != 0;
  if (!options.json) options.delimiter = "\0,;\t"[(mode >> 1) & 3];
  options.keep_duplicates = (mode & 8) != 0;
  options.skip_bad = (mode & 16) != 0;
  options.seed = mode;
  const quizday::ParsedQuestions parsed =
      quizday::ParseQuestions(fuzz::AsText(data + 1, size - 1), options);

  int64_t last_line = 0;
  for (const quizday::CheckedRow& row : parsed.rows) {
    if (row.question.empty() || row.question.size() > quizday::kFieldSize) {
      fuzz::Fail("an accepted question is empty or longer than a field");
    }
    if (row.question[0] == ' ') fuzz::Fail("an accepted question begins with a blank");
    if (row.answer.size() > quizday::kFieldSize) fuzz::Fail("an accepted answer is too long");
    if (row.line < last_line || row.line < 1) fuzz::Fail("rows out of line order");
    last_line = row.line;
  }
  last_line = 1;
  for (const quizday::ImportProblem& problem : parsed.problems) {
    if (problem.line < last_line) fuzz::Fail("problems out of line order");
    if (problem.reason.empty()) fuzz::Fail("a problem without a reason");
    last_line = problem.line;
  }
  const quizday::ImportReport& report = parsed.report;
  if (report.rows_read != static_cast<int64_t>(parsed.rows.size()) +
                              report.duplicates + report.bad) {
    fuzz::Fail("rows read are not rows kept, duplicates and bad ones");
  }
  if (report.rejected != (report.bad > 0 && !options.skip_bad) ||
      report.imported != (report.rejected ? 0 : static_cast<int64_t>(parsed.rows.size()))) {
    fuzz::Fail("the report's verdict does not follow its counts");
  }
  if ((mode & 32) != 0 && !options.keep_duplicates) {
    quizday::ImportOptions spilling = options;
    spilling.duplicate_memory = 0;
    const quizday::ParsedQuestions spilled =
        quizday::ParseQuestions(fuzz::AsText(data + 1, size - 1), spilling);
    bool same = spilled.rows.size() == parsed.rows.size() &&
                spilled.problems.size() == parsed.problems.size() &&
                spilled.report.Lines() == report.Lines();
    for (size_t i = 0; same && i < parsed.rows.size(); ++i) {
      same = spilled.rows[i].question == parsed.rows[i].question &&
             spilled.rows[i].answer == parsed.rows[i].answer &&
             spilled.rows[i].line == parsed.rows[i].line;
    }
    for (size_t i = 0; same && i < parsed.problems.size(); ++i) {
      same = spilled.problems[i].line == parsed.problems[i].line &&
             spilled.problems[i].reason == parsed.problems[i].reason;
    }
    if (!same) fuzz::Fail("duplicates told on disk give another result");
  }

  // Export then import: each field comes back with its trailing blanks gone,
  // as a record keeps them only as filling.
  std::string exported = quizday::kCsvHeader;
  for (const quizday::CheckedRow& row : parsed.rows) {
    quizday::QuestionRecord record;
    quizday::AssignFixed(record.question(), row.question);
    quizday::AssignFixed(record.answer(), row.answer);
    exported += quizday::FormatQuestionCsvRow(record.question(), record.answer());
  }
  quizday::ImportOptions again_options;
  again_options.keep_duplicates = true;
  const quizday::ParsedQuestions again = quizday::ParseQuestions(exported, again_options);
  if (!again.problems.empty()) fuzz::Fail("exported rows do not import");
  if (again.rows.size() != parsed.rows.size()) fuzz::Fail("exported rows import as other rows");
  for (size_t i = 0; i < again.rows.size(); ++i) {
    if (again.rows[i].question != quizday::TrimFieldEnd(parsed.rows[i].question) ||
        again.rows[i].answer != quizday::TrimFieldEnd(parsed.rows[i].answer)) {
      fuzz::Fail("a field changed on the way out and in");
    }
  }
  return 0;
}
