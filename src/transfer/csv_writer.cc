#include "transfer/csv_writer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "console/cp437.h"
#include "console/format.h"
#include "transfer/character_references.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quizday {
namespace {

// Bytes that are their own glyph and need nothing done in a field: printable
// ASCII but the quote (doubled) and '&' (which may begin a reference).
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x7F; ++b) plain[static_cast<size_t>(b)] = true;
  plain['"'] = false;
  plain['&'] = false;
  return plain;
}();

// A field as CSV: quoted when a reader could take it apart or trim it.
void AppendUtf8Field(std::string& out, std::string_view utf8) {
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

// What a stored field holds that matters for its CSV form.
struct FieldBytes {
  bool comma_or_quote = false;
  bool ampersand = false;
  size_t plain_prefix = 0;  // how many bytes from its start are plain
};

FieldBytes LookAt(std::string_view stored) {
  FieldBytes seen;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
  const size_t size = stored.size();
  size_t at = 0;
  bool all_plain = true;
#if defined(__SSE2__)
  // 16 bytes at a time; a byte is plain when, taken as signed, it is above
  // 0x1F (0x20 to 0x7F) and is not 0x7F, the quote or '&'.
  const __m128i below_blank = _mm_set1_epi8(0x1F);
  const __m128i rubout = _mm_set1_epi8(0x7F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i is_quote = _mm_cmpeq_epi8(chunk, quote);
    const __m128i is_ampersand = _mm_cmpeq_epi8(chunk, ampersand);
    seen.comma_or_quote |=
        _mm_movemask_epi8(_mm_or_si128(is_quote, _mm_cmpeq_epi8(chunk, comma))) != 0;
    seen.ampersand |= _mm_movemask_epi8(is_ampersand) != 0;
    const __m128i not_plain = _mm_or_si128(
        _mm_or_si128(_mm_cmpgt_epi8(below_blank, chunk) /* signed: also >= 0x80 */,
                     _mm_cmpeq_epi8(chunk, below_blank)),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, rubout), _mm_or_si128(is_quote, is_ampersand)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(not_plain));
    if (all_plain) {
      if (mask == 0) {
        seen.plain_prefix = at + 16;
      } else {
        seen.plain_prefix = at + static_cast<size_t>(std::countr_zero(mask));
        all_plain = false;
      }
    }
  }
#endif
  for (; at < size; ++at) {
    const unsigned char c = bytes[at];
    seen.comma_or_quote |= c == ',' || c == '"';
    seen.ampersand |= c == '&';
    if (all_plain) {
      if (kPlainBytes[c]) {
        seen.plain_prefix = at + 1;
      } else {
        all_plain = false;
      }
    }
  }
  return seen;
}

// A stored field (its end trimmed already) as CSV. Its plain bytes go in
// whole; a byte of code page 437 beyond them becomes its glyph. A glyph is
// never a comma, a quote or a blank, so the stored bytes decide the quoting;
// a field with a '&' goes the byte-by-byte way, where a reference is told
// from its UTF-8 text.
void AppendStoredField(std::string& out, std::string_view stored) {
  const FieldBytes seen = LookAt(stored);
  if (seen.ampersand) {
    AppendUtf8Field(out, Cp437ToUtf8(stored));
    return;
  }
  // A zero byte shows as a blank too.
  const bool quote = seen.comma_or_quote ||
                     (!stored.empty() && (stored.front() == ' ' || stored.front() == '\0'));
  if (quote) out.push_back('"');
  out.append(stored.data(), seen.plain_prefix);
  const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
  for (size_t at = seen.plain_prefix; at < stored.size(); ++at) {
    const unsigned char c = bytes[at];
    if (kPlainBytes[c]) {
      out.push_back(static_cast<char>(c));
    } else if (c == '"') {
      out += "\"\"";
    } else {
      AppendUtf8(out, Cp437Glyph(c));
    }
  }
  if (quote) out.push_back('"');
}

}  // namespace

std::string_view TrimFieldEnd(std::string_view field) {
  return TrimmedEnd(field, kBlankOrZero);
}

void AppendQuestionCsvRow(std::string& out, std::span<const char> question,
                          std::span<const char> answer) {
  AppendStoredField(out, TrimFieldEnd({question.data(), question.size()}));
  out.push_back(',');
  AppendStoredField(out, TrimFieldEnd({answer.data(), answer.size()}));
  out += "\r\n";
}

std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer) {
  std::string row;
  AppendQuestionCsvRow(row, question, answer);
  return row;
}

}  // namespace quizday
