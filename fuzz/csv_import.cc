// The CSV import parser on any text. Every row it accepts must fit a record
// (a question of 1 to 150 bytes not beginning with a blank, an answer of at
// most 150), lines must come in order, and the accepted rows, stored as
// records and exported again, must import back as the same fields.
#include <cstdint>
#include <string>

#include "console/format.h"
#include "fuzz_support.h"
#include "store/question_csv.h"
#include "store/file_table.h"

namespace fuzz = quizday::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quizday::ParsedQuestions parsed = quizday::ParseQuestionCsv(fuzz::AsText(data, size));

  int last_line = 0;
  for (const quizday::CsvQuestion& row : parsed.rows) {
    if (row.question.empty() || row.question.size() > quizday::kFieldSize) {
      fuzz::Fail("an accepted question is empty or longer than a field");
    }
    if (row.question[0] == ' ') fuzz::Fail("an accepted question begins with a blank");
    if (row.answer.size() > quizday::kFieldSize) fuzz::Fail("an accepted answer is too long");
    if (row.line <= last_line) fuzz::Fail("rows out of line order");
    last_line = row.line;
  }
  last_line = 1;
  for (const quizday::CsvProblem& problem : parsed.problems) {
    if (problem.line < last_line) fuzz::Fail("problems out of line order");
    if (problem.reason.empty()) fuzz::Fail("a problem without a reason");
    last_line = problem.line;
  }

  // Export then import: each field comes back with its trailing blanks gone,
  // as a record keeps them only as filling.
  std::string exported = quizday::kCsvHeader;
  for (const quizday::CsvQuestion& row : parsed.rows) {
    quizday::QuestionRecord record;
    quizday::AssignFixed(record.question(), row.question);
    quizday::AssignFixed(record.answer(), row.answer);
    exported += quizday::FormatQuestionCsvRow(record.question(), record.answer());
  }
  const quizday::ParsedQuestions again = quizday::ParseQuestionCsv(exported);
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
