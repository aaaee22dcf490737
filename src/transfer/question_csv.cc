#include "transfer/question_csv.h"

#include <algorithm>
#include <array>

#include "console/cp437.h"
#include "transfer/character_references.h"
#include "transfer/import_text.h"

namespace quizday {
namespace {

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAsciiLetter(char c) {
  c = LowerAscii(c);
  return c >= 'a' && c <= 'z';
}

// Whether the word stands in the text at `at`, not as part of a longer one.
bool WordAt(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(text[at + i]) != word[i]) return false;
  }
  const size_t end = at + word.size();
  return (at == 0 || !IsAsciiLetter(text[at - 1])) &&
         (end == text.size() || !IsAsciiLetter(text[end]));
}

// Whether a ';' after this text would end a character reference: "&#039"
// or "&eacute" just before it. Hand-written semicolon CSV holds such
// semicolons unquoted.
bool EndsReference(std::string_view before) {
  const size_t from = before.size() > 12 ? before.size() - 12 : 0;
  const size_t amp = before.rfind('&');
  if (amp == std::string_view::npos || amp < from) return false;
  std::string candidate(before.substr(amp));
  candidate.push_back(';');
  return ReferenceLength(candidate, 0) == candidate.size();
}

// A field as CSV: quoted when a reader could take it apart or trim it.
void AppendCsvField(std::string& out, std::string_view utf8) {
  const bool quote = utf8.find_first_of(",\"") != std::string_view::npos ||
                     (!utf8.empty() && utf8.front() == ' ');
  if (quote) out.push_back('"');
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '"') out.push_back('"');
    out.push_back(c);
    // "&amp;" stored as such must not come back as "&".
    if (c == '&' && ReferenceLength(utf8, i) > 0) out += "amp;";
  }
  if (quote) out.push_back('"');
}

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
    } else if (c != ';' || c != delimiter || !EndsReference(field)) {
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

char DetectDelimiter(std::string_view text) {
  constexpr std::array<char, 3> kCandidates = {',', ';', '\t'};
  std::array<int, 3> lines_split_in_two{};
  std::array<int, 3> on_line{};
  bool quoted = false;
  int lines = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < text.size() && lines < 20; ++i) {
    const char c = text[i];
    if (c == ';' && !quoted &&
        EndsReference(text.substr(line_start, i - line_start))) {
      continue;
    }
    if (c == '"') {
      quoted = !quoted;  // a doubled quote toggles twice
    } else if (!quoted && IsLineEnd(static_cast<unsigned char>(c))) {
      for (size_t k = 0; k < kCandidates.size(); ++k) {
        lines_split_in_two[k] += on_line[k] == 1;
        on_line[k] = 0;
      }
      ++lines;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line_start = i + 1;
    } else if (!quoted) {
      for (size_t k = 0; k < kCandidates.size(); ++k) {
        on_line[k] += c == kCandidates[k];
      }
    }
  }
  if (lines == 0) {  // one line without its end
    for (size_t k = 0; k < kCandidates.size(); ++k) {
      lines_split_in_two[k] += on_line[k] == 1;
    }
  }
  size_t best = 0;
  for (size_t k = 1; k < kCandidates.size(); ++k) {
    if (lines_split_in_two[k] > lines_split_in_two[best]) best = k;
  }
  return kCandidates[best];
}

bool IsHeaderRow(const RawRow& row) {
  if (row.field_count < 2 || !row.faults.empty()) return false;
  std::string_view first = row.question;
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  if (!WordAt(first, 0, "question")) return false;
  for (size_t at = 0; at < row.answer.size(); ++at) {
    if (WordAt(row.answer, at, "answer")) return true;
  }
  return false;
}

std::string_view TrimFieldEnd(std::string_view field) {
  size_t end = field.size();
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  return field.substr(0, end);
}

std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer) {
  std::string row;
  AppendCsvField(row, Cp437ToUtf8(TrimFieldEnd({question.data(), question.size()})));
  row.push_back(',');
  AppendCsvField(row, Cp437ToUtf8(TrimFieldEnd({answer.data(), answer.size()})));
  row += "\r\n";
  return row;
}

}  // namespace quizday
