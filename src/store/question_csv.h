// Questions as CSV text (RFC 4180), the form in which they leave and enter
// QUIZDAY.DBF.
//
// One row per record: the question, then the answer, in UTF-8. Written rows
// end with CR LF and follow a header row "question,answer"; a field is quoted
// when it holds a comma or a quote or begins with a blank, a quote inside it
// doubled. Code page 437 bytes 1-31 and 127 travel as their screen glyphs
// (☺ ☻ ♥ ... ⌂), so no field ever holds a line end or a tab.
//
// Reading takes rows ending in CR LF, LF or CR alone, skips a UTF-8
// byte-order mark and empty lines, and takes a first row whose two fields
// read question and answer (in any case) as the header.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quizday {

// A row read, its fields converted to code page 437.
struct CsvQuestion {
  std::string question;  // 1 to 150 bytes, not beginning with a blank
  std::string answer;    // 0 to 150 bytes
  int line = 0;          // where the row begins, from 1
};

// Why a row cannot become a record.
struct CsvProblem {
  int line = 0;
  std::string reason;
};

struct ParsedQuestions {
  std::vector<CsvQuestion> rows;
  std::vector<CsvProblem> problems;  // every one, in line order
};

// Reads the whole text. Rows with a problem are not in rows.
ParsedQuestions ParseQuestionCsv(std::string_view text);

inline constexpr char kCsvHeader[] = "question,answer\r\n";

// A field with the blanks and zero bytes at its end removed, in any mix.
std::string_view TrimFieldEnd(std::string_view field);

// One CSV row, CR LF included, from a record's two fields as stored: their
// ends trimmed, converted to UTF-8 glyphs (a zero byte inside shows as a
// blank), quoted where needed.
std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer);

}  // namespace quizday
