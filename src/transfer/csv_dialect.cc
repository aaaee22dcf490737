/*
 * Tells the form of a CSV text by light checks, without a full parse. For the delimiter, up to 20
 * lines each vote for the candidates that occur exactly once on them outside quotes. The header
 * test takes a row that was already read and looks for whole words in any case.
 */
#include "transfer/csv_dialect.h"

#include <array>
#include <string>

#include "transfer/character_references.h"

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
  // The word must be given in small letters, as only the text is lowered. "Questions" does not
  // hold the word "question", but "Question 1" does.
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(text[at + i]) != word[i]) return false;
  }
  const size_t end = at + word.size();
  return (at == 0 || !IsAsciiLetter(text[at - 1])) &&
         (end == text.size() || !IsAsciiLetter(text[end]));
}

}  // namespace

char DetectDelimiter(std::string_view text) {
  constexpr std::array<char, 3> kCandidates = {',', ';', '\t'};
  std::array<int, 3> lines_split_in_two{};
  std::array<int, 3> on_line{};
  bool quoted = false;
  int lines = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < text.size() && lines < 20; ++i) {
    const char c = text[i];
    // The ';' of "&eacute;" is text, not a vote. The look back stops at the start of the line.
    if (c == ';' && !quoted &&
        SemicolonEndsReference(text.substr(line_start, i - line_start))) {
      continue;
    }
    if (c == '"') {
      quoted = !quoted;  // a doubled quote toggles twice
    } else if (!quoted && IsLineEnd(static_cast<unsigned char>(c))) {
      for (size_t k = 0; k < kCandidates.size(); ++k) {
        // "Who?;Me" and "One, two?;Three" give ',' one line and ';' two, so ';' wins.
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
    // Only a strictly higher count replaces an earlier candidate, so ';' also goes before the tab
    // on a tie.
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

}  // namespace quizday
