#include "transfer/csv_reader.h"

#include <algorithm>
#include <array>

#include "console/cp437.h"
#include "transfer/character_references.h"
#include "transfer/import_text.h"

namespace quizday {
namespace {

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }

}  // namespace

bool CsvRowReader::Next(RawRow& row) {
  while (IsLineEnd(input_.Peek())) SkipLineEnd();
  if (input_.Peek() < 0) return false;
  row.line = line_;
  row.field_count = 0;
  row.question.clear();
  row.answer.clear();
  row.question_cut = row.answer_cut = 0;
  row.faults.clear();
  row.ends_input = false;
  std::string ignored;
  size_t ignored_cut = 0;
  for (;;) {
    if (row.field_count == 0) {
      ReadField(row.question, row.question_cut, row);
    } else if (row.field_count == 1) {
      ReadField(row.answer, row.answer_cut, row);
    } else {
      ignored.clear();
      ReadField(ignored, ignored_cut, row);
    }
    ++row.field_count;
    if (row.ends_input) return true;
    if (input_.Peek() == static_cast<unsigned char>(delimiter_)) {
      input_.Get();
      continue;
    }
    SkipLineEnd();
    return true;
  }
}

void CsvRowReader::ReadField(std::string& field, size_t& cut, RawRow& row) {
  // Bytes past kMaxFieldBytes are counted as characters, not kept.
  const auto keep = [&](std::string_view bytes) {
    const size_t room = kMaxFieldBytes - std::min(field.size(), kMaxFieldBytes);
    field.append(bytes.substr(0, room));
    for (size_t i = room; i < bytes.size(); ++i) {
      cut += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    }
  };
  const char delimiter = delimiter_;
  if (input_.Peek() == '"') {
    input_.Get();
    for (;;) {
      const std::string_view ahead = input_.Buffered();
      if (ahead.empty()) {
        row.faults.push_back("a quoted field is not closed");
        row.ends_input = true;
        return;
      }
      size_t i = 0;
      while (i < ahead.size() && ahead[i] != '"' && ahead[i] != '\r' &&
             ahead[i] != '\n') {
        ++i;
      }
      keep(ahead.substr(0, i));
      input_.Skip(i);
      if (i == ahead.size()) continue;
      const int c = input_.Get();
      if (c == '"') {
        if (input_.Peek() != '"') break;
        input_.Get();
      } else if (c == '\n' || (c == '\r' && input_.Peek() != '\n')) {
        ++line_;
      }
      const char byte = static_cast<char>(c);  // `ahead` may be refilled
      keep(std::string_view(&byte, 1));
    }
    int c = input_.Peek();
    if (c >= 0 && c != static_cast<unsigned char>(delimiter) && !IsLineEnd(c)) {
      row.faults.push_back("text after the closing quote of a field");
      while (c >= 0 && c != static_cast<unsigned char>(delimiter) && !IsLineEnd(c)) {
        input_.Get();
        c = input_.Peek();
      }
    }
    return;
  }
  bool quote_reported = false;
  for (;;) {
    const std::string_view ahead = input_.Buffered();
    size_t i = 0;
    while (i < ahead.size() && ahead[i] != delimiter && ahead[i] != '"' &&
           ahead[i] != '\r' && ahead[i] != '\n') {
      ++i;
    }
    keep(ahead.substr(0, i));
    input_.Skip(i);
    if (i == ahead.size()) {
      if (ahead.empty()) return;  // the end of the input
      continue;
    }
    const char c = ahead[i];
    if (c == '"') {
      if (!quote_reported) {
        row.faults.push_back("a quote inside a field that does not begin with one");
        quote_reported = true;
      }
    } else if (c != ';' || c != delimiter || !SemicolonEndsReference(field)) {
      return;  // the delimiter or a line end
    }
    keep(ahead.substr(i, 1));
    input_.Skip(1);
  }
}

// CR LF, LF or CR alone; nothing at the end of the input.
void CsvRowReader::SkipLineEnd() {
  const int c = input_.Get();
  if (c < 0) return;
  if (c == '\r' && input_.Peek() == '\n') input_.Get();
  ++line_;
}

}  // namespace quizday
