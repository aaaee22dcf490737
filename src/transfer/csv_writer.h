// Writing questions as CSV text (RFC 4180), the form in which they leave
// QUIZDAY.DBF.
//
// One row per record: the question, then the answer, in UTF-8. Rows end with
// CR LF and follow a header row "question,answer"; a field is quoted when it
// holds a comma or a quote or begins with a blank, a quote inside it doubled.
// Code page 437 bytes 1-31 and 127 travel as their screen glyphs (☺ ☻ ♥ ...
// ⌂), so no field ever holds a line end or a tab; a '&' that would read back
// as a character reference is written as "&amp;".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quizday {

inline constexpr char kCsvHeader[] = "question,answer\r\n";

// A field with the blanks and zero bytes at its end removed, in any mix.
std::string_view TrimFieldEnd(std::string_view field);

// One CSV row, CR LF included, from a record's two fields as stored: their
// ends trimmed, converted to UTF-8 glyphs (a zero byte inside shows as a
// blank), quoted where needed. Appended to `out`, which an export keeps as
// its one output buffer: a run of printable ASCII goes in whole.
void AppendQuestionCsvRow(std::string& out, std::span<const char> question,
                          std::span<const char> answer);
// The same row as a string of its own.
std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer);

}  // namespace quizday
