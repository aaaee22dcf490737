/*
 * Reads CSV rows one at a time from a byte input, keeping the first two fields and only counting
 * the others. Next skips blank lines and has ReadField take field after field; ReadField stops in
 * front of a delimiter or line end, which Next then takes. Stretches of plain text are found in
 * bulk by RunWithout and copied whole. Faults are noted in the row, and the line number moves on
 * at line ends inside quotes too.
 */
#include "transfer/csv_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/cp437.h"
#include "transfer/character_references.h"
#include "transfer/import_text.h"

namespace quizday {
namespace {

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }

// The length of the run at the start of `bytes` that holds none of the
// quote, CR, LF and (when not 0) the delimiter: 16 bytes at a time, where
// the processor compares them so.
size_t RunWithout(std::string_view bytes, char delimiter) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // With no delimiter a quote stands in for it: the same stops.
  const __m128i other = _mm_set1_epi8(delimiter != 0 ? delimiter : '"');
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, other)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (const int mask = _mm_movemask_epi8(stops); mask != 0) {
      // Bit k of the mask stands for byte k, so the lowest set bit is the first stop: a mask of 8
      // gives i + 3.
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  // Takes the tail of fewer than 16 bytes, or the whole run where SSE2 is not there.
  while (i < bytes.size() && bytes[i] != '"' && bytes[i] != '\r' && bytes[i] != '\n' &&
         (delimiter == 0 || bytes[i] != delimiter)) {
    ++i;
  }
  return i;
}

}  // namespace

bool CsvRowReader::Next(RawRow& row) {
  while (IsLineEnd(input_.Peek())) SkipLineEnd();
  if (input_.Peek() < 0) return false;
  // Set after the blank lines are skipped, so it names the line on which the row begins.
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
    // A delimiter at the end of a row opens one more, empty field: "a,b," counts 3.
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
      // UTF-8 continuation bytes do not count: a letter stored as C3 A9 adds 1, for the C3.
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
      const size_t i = RunWithout(ahead, 0);
      keep(ahead.substr(0, i));
      input_.Skip(i);
      // The run reached the end of the buffered bytes, not of the field, so more is fetched.
      if (i == ahead.size()) continue;
      const int c = input_.Get();
      if (c == '"') {
        // A single quote closes the field. Of a doubled one the second is taken here and one is
        // kept below.
        if (input_.Peek() != '"') break;
        input_.Get();
      } else if (c == '\n' || (c == '\r' && input_.Peek() != '\n')) {
        // CR LF counts once, at its LF; a CR alone counts by itself.
        ++line_;
      }
      const char byte = static_cast<char>(c);  // `ahead` may be refilled
      keep(std::string_view(&byte, 1));
    }
    int c = input_.Peek();
    if (c >= 0 && c != static_cast<unsigned char>(delimiter) && !IsLineEnd(c)) {
      row.faults.push_back("text after the closing quote of a field");
      // This text is dropped, so that the next field still begins at its own delimiter.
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
    const size_t i = RunWithout(ahead, delimiter);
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
    // Reached by a stray quote and by a delimiter ';' that ends a character reference: in
    // Caf&eacute;;Paris the first ';' is kept and the second ends the field.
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
