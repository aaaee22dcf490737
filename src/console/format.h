// The exact forms in which numbers and fixed-width texts are converted, shown
// and written. Texts are strings of 8-bit bytes (code page 437); every byte
// passes unchanged unless a rule below names it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace quizday {

// A sign position ("-" or a blank), the digits, one trailing blank: " 5 ",
// "-.25 ", " 1.234568E+07 ". Seven significant digits, ties away from zero.
std::string NumericPrintForm(float value);

// The masks "###,###" (7 wide, commas) and "###.##" (6 wide, two decimals);
// a result wider than the mask is written whole after a "%".
std::string MaskedNumber(float value, std::string_view mask);

// Reads a number from a text, ignoring blanks, tabs and line ends anywhere;
// stops at the first character that cannot continue it; 0 when there are no
// digits. "&H" and "&O" read hexadecimal and octal. A number beyond the range
// of double precision raises error 6.
double TextToNumber(std::string_view text);

// Copies the first field.size() bytes of the text into the field, filling the
// rest with blanks.
void AssignFixed(std::span<char> field, std::string_view text);

// All bytes of a field, filling blanks included.
std::string FieldText(std::span<const char> field);

// Only byte 32 counts as a blank.
std::string TrimRight(std::string_view text);
// The text without the bytes of `trimmed` at its end, in any mix: the one
// trim of trailing blanks (and, for stored fields, zero bytes).
inline constexpr std::string_view kBlank(" ", 1);
inline constexpr std::string_view kBlankOrZero(" \0", 2);
// Inline, and by hand rather than find_last_not_of (which asks memchr about
// every byte), so that the set is known where it is called: a record's
// field ends in up to 150 blanks.
inline std::string_view TrimmedEnd(std::string_view text,
                                   std::string_view trimmed = kBlank) {
  size_t end = text.size();
  // Blanks, or blanks and zero bytes (which differ only in bit 5), eight at
  // a time first.
  const bool blank = trimmed == kBlank;
  if (blank || trimmed == kBlankOrZero) {
    const uint64_t all_blank = 0x2020202020202020ull;
    const uint64_t mask = blank ? ~uint64_t{0} : ~all_blank;
    const uint64_t want = blank ? all_blank : 0;
    for (uint64_t word; end >= 8; end -= 8) {
      std::memcpy(&word, text.data() + end - 8, sizeof word);
      if ((word & mask) != want) break;
    }
  }
  for (; end > 0; --end) {
    bool is_trimmed = false;
    for (char t : trimmed) is_trimmed |= text[end - 1] == t;
    if (!is_trimmed) break;
  }
  return text.substr(0, end);
}
std::string TrimLeft(std::string_view text);

// a-z to A-Z, and the code page 850 letters of the table to their capitals.
std::string UpperCase(std::string_view text);
// The byte-for-byte table UpperCase applies.
const std::array<unsigned char, 256>& UpperCaseTable();

// The nearest whole number, a half to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundToWhole(double value);

// The largest whole number not above the value (-2.5 -> -3).
double WholePart(double value);

// The first five characters of a date "MM-DD-YYYY": "12-21".
std::string MonthDay(std::string_view today);

}  // namespace quizday
