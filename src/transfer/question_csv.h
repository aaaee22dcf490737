// Questions as CSV text (RFC 4180), the form in which they leave and enter
// QUIZDAY.DBF.
//
// One row per record: the question, then the answer, in UTF-8. Written rows
// end with CR LF and follow a header row "question,answer"; a field is quoted
// when it holds a comma or a quote or begins with a blank, a quote inside it
// doubled. Code page 437 bytes 1-31 and 127 travel as their screen glyphs
// (☺ ☻ ♥ ... ⌂), so no field ever holds a line end or a tab; a '&' that would
// read back as a character reference is written as "&amp;".
//
// Reading takes rows ending in CR LF, LF or CR alone, separated by commas,
// semicolons or tabs, one row at a time from a stream of any length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/byte_input.h"

namespace quizday {

// A row as the input gave it, before its text is checked.
struct RawRow {
  int64_t line = 0;        // where the row begins, from 1
  size_t field_count = 0;  // fields beyond the first two are counted only
  std::string question;    // UTF-8, as read
  std::string answer;
  // Bytes of a field past what is kept of it (kMaxFieldBytes), in
  // characters; such a field is too long whatever they are.
  size_t question_cut = 0;
  size_t answer_cut = 0;
  std::vector<std::string> faults;  // of the row's form, not of its text
  bool ends_input = false;  // nothing after this row can be read
};

// What a reader keeps of a field: more than any 150 characters take, even
// each written as a character reference.
inline constexpr size_t kMaxFieldBytes = 4096;

// Reads rows one at a time.
class CsvRowReader {
 public:
  CsvRowReader(ByteInput& input, char delimiter)
      : input_(input), delimiter_(delimiter) {}
  // The next row; false at the end of the input. Empty lines are skipped.
  bool Next(RawRow& row);

 private:
  void ReadField(std::string& field, size_t& cut, RawRow& row);
  void SkipLineEnd();

  ByteInput& input_;
  char delimiter_;
  int64_t line_ = 1;
};

// The delimiter that splits the most of the first lines into exactly two
// fields, outside quotes: ',' ';' or '\t', and ',' when none does or on a tie.
char DetectDelimiter(std::string_view first_lines);

// A first row whose first field begins with the word "question" and whose
// second holds the word "answer", in any case ("Question,Correct Answer").
bool IsHeaderRow(const RawRow& row);

inline constexpr char kCsvHeader[] = "question,answer\r\n";

// A field with the blanks and zero bytes at its end removed, in any mix.
std::string_view TrimFieldEnd(std::string_view field);

// One CSV row, CR LF included, from a record's two fields as stored: their
// ends trimmed, converted to UTF-8 glyphs (a zero byte inside shows as a
// blank), quoted where needed.
std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer);

}  // namespace quizday
