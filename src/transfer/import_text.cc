#include "transfer/import_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <iterator>

#include "console/cp437.h"
#include "transfer/character_references.h"
#include "transfer/look_alikes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quizday {
namespace {

// The length of the run of printable ASCII (32 to 126) at the start of
// `bytes`: 16 bytes at a time, where the processor compares them so.
size_t PrintableAsciiRun(std::string_view bytes) {
  size_t i = 0;
#if defined(__SSE2__)
  // Taken as signed, 32 to 126 are the bytes above 31 but 127.
  const __m128i below = _mm_set1_epi8(32);
  const __m128i rubout = _mm_set1_epi8(127);
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i other = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, rubout));
    if (const int mask = _mm_movemask_epi8(other); mask != 0) {
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 32 &&
         static_cast<unsigned char>(bytes[i]) < 127) {
    ++i;
  }
  return i;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string CodePointName(char32_t code_point) {
  return "U+" + Hex(static_cast<unsigned>(code_point), 4);
}

std::optional<unsigned char> ToCp437(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  return Cp437FromUnicode(c);
}

}  // namespace

void ConvertField(std::string_view utf8, std::string& out, FieldFaults& faults,
                  std::vector<char32_t>& mapped) {
  out.clear();
  faults = FieldFaults();
  size_t faulty = 0;
  // The character the last byte of out stands for, so that a combining mark
  // can join it; 0 when there is none to join.
  char32_t last = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char first = static_cast<unsigned char>(utf8[i]);
    if (first >= 32 && first < 127) {  // the usual case: a run of ASCII
      const size_t end = i + 1 + PrintableAsciiRun(utf8.substr(i + 1));
      out.append(utf8, i, end - i);
      last = static_cast<unsigned char>(utf8[end - 1]);
      i = end;
      continue;
    }
    const std::optional<char32_t> code_point = DecodeUtf8(utf8, i);
    if (!code_point) {
      if (!faults.bad_byte) faults.bad_byte = first;
      ++faulty;
      last = 0;
      continue;
    }
    char32_t c = *code_point;
    if (c == '\r' || c == '\n') {
      faults.line_end = true;
      ++faulty;
    } else if (c == '\t') {
      faults.tab = true;
      ++faulty;
    } else if (c < 32 || c == 127) {
      if (!faults.control) faults.control = c;
      ++faulty;
    } else if (std::optional<unsigned char> b = ToCp437(c)) {
      out.push_back(static_cast<char>(*b));
      last = c;
      continue;
    } else if (c >= 0x300 && c <= 0x36F && last != 0) {
      // A decomposed letter: the mark joins the letter before it where the
      // two make one the code page has; otherwise the plain letter stays.
      if (std::optional<char32_t> joined = ComposeMark(last, c)) {
        if (std::optional<unsigned char> joined_byte = ToCp437(*joined)) {
          out.back() = static_cast<char>(*joined_byte);
          last = 0;
          continue;
        }
      }
      mapped.push_back(c);
      last = 0;
      continue;
    } else if (std::optional<std::string_view> plain = LookAlike(c)) {
      out += *plain;
      mapped.push_back(c);
      last = plain->size() == 1 ? static_cast<unsigned char>((*plain)[0]) : 0;
      continue;
    } else {
      if (!faults.lacking) faults.lacking = c;
      ++faulty;
    }
    last = 0;
  }
  faults.length = out.size() + faulty;
}

void DescribeFaults(const FieldFaults& faults, std::string_view field_name,
                    size_t limit, std::vector<std::string>& reasons) {
  const std::string field(field_name);
  if (faults.bad_byte) {
    reasons.push_back("the " + field + " is not UTF-8 (byte 0x" +
                      Hex(*faults.bad_byte, 2) + "); save the file as UTF-8");
  }
  if (faults.line_end) reasons.push_back("a line end inside the " + field);
  if (faults.tab) reasons.push_back("a tab inside the " + field);
  if (faults.control) {
    std::string reason = "control character " + CodePointName(*faults.control) +
                         " in the " + field;
    if (*faults.control != 0) {
      reason += " (byte " + std::to_string(*faults.control) + " is written as ";
      AppendUtf8(reason, Cp437Glyph(static_cast<unsigned char>(*faults.control)));
      reason += ")";
    }
    reasons.push_back(std::move(reason));
  }
  if (faults.lacking) {
    std::string reason = "the " + field + " holds ";
    AppendUtf8(reason, *faults.lacking);
    reason += " (" + CodePointName(*faults.lacking) +
              "), which code page 437 lacks and has no look-alike for";
    reasons.push_back(std::move(reason));
  }
  if (faults.length > limit) {
    reasons.push_back("the " + field + " is " + std::to_string(faults.length) +
                      " characters long, more than " + std::to_string(limit));
  }
}

}  // namespace quizday
