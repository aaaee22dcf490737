// Reading questions as CSV text (RFC 4180), the form in which they enter
// QUIZDAY.DBF (csv_writer.h writes them; csv_dialect.h guesses the delimiter
// and tells the header row).
//
// Rows end in CR LF, LF or CR alone, their fields separated by commas,
// semicolons or tabs, and are read one at a time from a stream of any
// length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/byte_input.h"

namespace quizday {

// A row as the input gave it, before its text is checked.
struct RawRow {
  int64_t line = 0;        // where the row begins, from 1
  std::string where;       // its place in a JSON list ("results[2]"), or empty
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

}  // namespace quizday
