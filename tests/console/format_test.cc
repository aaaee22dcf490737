#include "console/format.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include "console/program_exit.h"

namespace quizday {
namespace {

int ErrorNumberOf(std::string_view text) {
  try {
    TextToNumber(text);
  } catch (const QuizdayError& error) {
    return error.number;
  }
  return 0;
}

TEST(FormatTest, NumericPrintFormFixed) {
  EXPECT_EQ(NumericPrintForm(5), " 5 ");
  EXPECT_EQ(NumericPrintForm(0), " 0 ");
  EXPECT_EQ(NumericPrintForm(-0.0f), " 0 ");
  EXPECT_EQ(NumericPrintForm(-3), "-3 ");
  EXPECT_EQ(NumericPrintForm(120), " 120 ");
  EXPECT_EQ(NumericPrintForm(0.5f), " .5 ");
  EXPECT_EQ(NumericPrintForm(-0.25f), "-.25 ");
  EXPECT_EQ(NumericPrintForm(301.0f / 300.0f), " 1.003333 ");
  EXPECT_EQ(NumericPrintForm(125.0f / 60.0f), " 2.083333 ");
  EXPECT_EQ(NumericPrintForm(2.0f / 3.0f), " .6666667 ");
  EXPECT_EQ(NumericPrintForm(1234567), " 1234567 ");
  EXPECT_EQ(NumericPrintForm(1000000), " 1000000 ");
  EXPECT_EQ(NumericPrintForm(9999999), " 9999999 ");
  EXPECT_EQ(NumericPrintForm(0.0001f), " .0001 ");
  EXPECT_EQ(NumericPrintForm(0.0000001f), " .0000001 ");
  EXPECT_EQ(NumericPrintForm(-0.1f), "-.1 ");
}

TEST(FormatTest, NumericPrintFormExponent) {
  EXPECT_EQ(NumericPrintForm(10000000), " 1E+07 ");
  EXPECT_EQ(NumericPrintForm(12345678), " 1.234568E+07 ");
  EXPECT_EQ(NumericPrintForm(-12345678), "-1.234568E+07 ");
  EXPECT_EQ(NumericPrintForm(0.00000015f), " 1.5E-07 ");
  EXPECT_EQ(NumericPrintForm(0.01234567f), " 1.234567E-02 ");
  EXPECT_EQ(NumericPrintForm(16777216), " 1.677722E+07 ");
  EXPECT_EQ(NumericPrintForm(FLT_MAX), " 3.402823E+38 ");
  EXPECT_EQ(NumericPrintForm(FLT_MIN), " 1.175494E-38 ");
  EXPECT_EQ(NumericPrintForm(FLT_TRUE_MIN), " 1.401298E-45 ");
  EXPECT_EQ(NumericPrintForm(-1e-10f), "-1E-10 ");
}

TEST(FormatTest, NumericPrintFormRoundsTheExactValue) {
  // A tie at the eighth digit goes away from zero.
  EXPECT_EQ(NumericPrintForm(1234568.5f), " 1234569 ");
  EXPECT_EQ(NumericPrintForm(-1234568.5f), "-1234569 ");
  EXPECT_EQ(NumericPrintForm(1234567.5f), " 1234568 ");
  EXPECT_EQ(NumericPrintForm(1234567.25f), " 1234567 ");
  // Held as 1.01214849948...: an eight-digit rounding first would give ...85.
  EXPECT_EQ(NumericPrintForm(1.0121485f), " 1.012148 ");
  // Held as 9.9999995e-17: the carry runs through every digit.
  EXPECT_EQ(NumericPrintForm(std::nextafter(1e-16f, 0.0f)), " 1E-16 ");
}

TEST(FormatTest, MaskThousands) {
  EXPECT_EQ(MaskedNumber(5, "###,###"), "      5");
  EXPECT_EQ(MaskedNumber(1234, "###,###"), "  1,234");
  EXPECT_EQ(MaskedNumber(123456, "###,###"), "123,456");
  EXPECT_EQ(MaskedNumber(0, "###,###"), "      0");
  EXPECT_EQ(MaskedNumber(-0.0f, "###,###"), "      0");
  EXPECT_EQ(MaskedNumber(-5, "###,###"), "     -5");
  EXPECT_EQ(MaskedNumber(999, "###,###"), "    999");
  EXPECT_EQ(MaskedNumber(1000, "###,###"), "  1,000");
  EXPECT_EQ(MaskedNumber(999999, "###,###"), "999,999");
  EXPECT_EQ(MaskedNumber(-99999, "###,###"), "-99,999");
  EXPECT_EQ(MaskedNumber(1000000, "###,###"), "%1,000,000");
  EXPECT_EQ(MaskedNumber(7158278, "###,###"), "%7,158,278");
  EXPECT_EQ(MaskedNumber(-123456, "###,###"), "%-123,456");
  EXPECT_EQ(MaskedNumber(100000000, "###,###"), "%100,000,000");
  // A half goes away from zero.
  EXPECT_EQ(MaskedNumber(2.5f, "###,###"), "      3");
  EXPECT_EQ(MaskedNumber(0.5f, "###,###"), "      1");
  EXPECT_EQ(MaskedNumber(0.3f, "###,###"), "      0");
  EXPECT_EQ(MaskedNumber(-2.5f, "###,###"), "     -3");
  EXPECT_EQ(MaskedNumber(-0.3f, "###,###"), "     -0");
  EXPECT_EQ(MaskedNumber(999999.5f, "###,###"), "%1,000,000");
}

TEST(FormatTest, MaskDecimals) {
  EXPECT_EQ(MaskedNumber(0, "###.##"), "  0.00");
  EXPECT_EQ(MaskedNumber(0.02f, "###.##"), "  0.02");
  EXPECT_EQ(MaskedNumber(0.5f, "###.##"), "  0.50");
  EXPECT_EQ(MaskedNumber(125.0f / 60.0f, "###.##"), "  2.08");
  EXPECT_EQ(MaskedNumber(10.25f, "###.##"), " 10.25");
  EXPECT_EQ(MaskedNumber(60, "###.##"), " 60.00");
  EXPECT_EQ(MaskedNumber(100, "###.##"), "100.00");
  EXPECT_EQ(MaskedNumber(-1, "###.##"), " -1.00");
  EXPECT_EQ(MaskedNumber(-0.5f, "###.##"), " -0.50");
  EXPECT_EQ(MaskedNumber(-10.5f, "###.##"), "-10.50");
  EXPECT_EQ(MaskedNumber(1000, "###.##"), "%1000.00");
  EXPECT_EQ(MaskedNumber(-1437.92f, "###.##"), "%-1437.92");
  EXPECT_EQ(MaskedNumber(1440, "###.##"), "%1440.00");
  EXPECT_EQ(MaskedNumber(1234567, "###.##"), "%1234567.00");
  // Exact halves go up; values held just below a half go down.
  EXPECT_EQ(MaskedNumber(0.125f, "###.##"), "  0.13");
  EXPECT_EQ(MaskedNumber(-0.125f, "###.##"), " -0.13");
  EXPECT_EQ(MaskedNumber(0.005f, "###.##"), "  0.00");    // 0.00499999988...
  EXPECT_EQ(MaskedNumber(2.675f, "###.##"), "  2.67");    // 2.67499995...
  EXPECT_EQ(MaskedNumber(999.995f, "###.##"), "999.99");  // 999.99499511...
  EXPECT_EQ(MaskedNumber(999.999f, "###.##"), "%1000.00");
  EXPECT_EQ(MaskedNumber(-0.001f, "###.##"), " -0.00");
}

TEST(FormatTest, MaskOtherThanTheTwoIsError5) {
  try {
    MaskedNumber(1, "##.#");
    ADD_FAILURE() << "no error";
  } catch (const QuizdayError& error) {
    EXPECT_EQ(error.number, kIllegalFunctionCall);
  }
}

TEST(FormatTest, TextToNumberDecimal) {
  EXPECT_EQ(TextToNumber(" 12 "), 12);
  EXPECT_EQ(TextToNumber("1 2"), 12);
  EXPECT_EQ(TextToNumber(" 6 "), 6);
  EXPECT_EQ(TextToNumber("12abc"), 12);
  EXPECT_EQ(TextToNumber("1,000"), 1);
  EXPECT_EQ(TextToNumber("1 000"), 1000);
  EXPECT_EQ(TextToNumber("2.5"), 2.5);
  EXPECT_EQ(TextToNumber("1E3"), 1000);
  EXPECT_EQ(TextToNumber("06"), 6);
  EXPECT_EQ(TextToNumber("-2.5"), -2.5);
  EXPECT_EQ(TextToNumber("+7"), 7);
  EXPECT_EQ(TextToNumber("- 7"), -7);
  EXPECT_EQ(TextToNumber(".5"), 0.5);
  EXPECT_EQ(TextToNumber("5."), 5);
  EXPECT_EQ(TextToNumber("1.2.3"), 1.2);
  EXPECT_EQ(TextToNumber("1\t2\r\n3"), 123);
  EXPECT_EQ(TextToNumber("7-3"), 7);
  EXPECT_EQ(TextToNumber("0.1"), 0.1);
  EXPECT_EQ(TextToNumber("000000000000000000001"), 1);
  EXPECT_EQ(TextToNumber("0.000000000000000000000000000001"), 1e-30);
}

TEST(FormatTest, TextToNumberExponent) {
  EXPECT_EQ(TextToNumber("1e3"), 1000);
  EXPECT_EQ(TextToNumber("1D3"), 1000);
  EXPECT_EQ(TextToNumber("1d-3"), 0.001);
  EXPECT_EQ(TextToNumber("2.5E+2"), 250);
  EXPECT_EQ(TextToNumber("1 E - 2"), 0.01);
  EXPECT_EQ(TextToNumber("1E"), 1);
  EXPECT_EQ(TextToNumber("1E+"), 1);
  EXPECT_EQ(TextToNumber("1Ex5"), 1);
  EXPECT_EQ(TextToNumber("1E2E3"), 100);
  EXPECT_EQ(TextToNumber("1e-400"), 0);
  EXPECT_EQ(TextToNumber("1e-99999999999999999999"), 0);
  EXPECT_EQ(TextToNumber("1000e-3"), 1);
  EXPECT_EQ(TextToNumber("0.001e3"), 1);
}

TEST(FormatTest, TextToNumberRoundsCorrectly) {
  EXPECT_EQ(TextToNumber("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(TextToNumber("9007199254740993.0000000001"), 9007199254740994.0);
  EXPECT_EQ(TextToNumber("123456789012345678901234567890"),
            1.2345678901234568e29);
  EXPECT_EQ(TextToNumber("1.7976931348623157E308"), DBL_MAX);
  EXPECT_EQ(TextToNumber("4.9406564584124654E-324"), 4.9406564584124654E-324);
}

TEST(FormatTest, TextToNumberWithoutDigitsIsZero) {
  EXPECT_EQ(TextToNumber(""), 0);
  EXPECT_EQ(TextToNumber("abc"), 0);
  EXPECT_EQ(TextToNumber("-"), 0);
  EXPECT_EQ(TextToNumber("+"), 0);
  EXPECT_EQ(TextToNumber("."), 0);
  EXPECT_EQ(TextToNumber("--5"), 0);
  EXPECT_EQ(TextToNumber("E5"), 0);
  EXPECT_EQ(TextToNumber(",5"), 0);
  EXPECT_EQ(TextToNumber(" \t\r\n "), 0);
  EXPECT_EQ(TextToNumber("0"), 0);
  EXPECT_EQ(TextToNumber("-0.000"), 0);
}

TEST(FormatTest, TextToNumberBeyondDoubleIsError6) {
  EXPECT_EQ(ErrorNumberOf("1E309"), kOverflow);
  EXPECT_EQ(ErrorNumberOf("-1.8D308"), kOverflow);
  EXPECT_EQ(ErrorNumberOf("1e99999999999999999999"), kOverflow);
  EXPECT_EQ(ErrorNumberOf(std::string(400, '9')), kOverflow);
  EXPECT_EQ(ErrorNumberOf("&H10000000000000000"), kOverflow);
  EXPECT_EQ(ErrorNumberOf("1E308"), 0);
  EXPECT_EQ(ErrorNumberOf("0E99999"), 0);
}

TEST(FormatTest, TextToNumberOtherBases) {
  EXPECT_EQ(TextToNumber("&H1F"), 31);
  EXPECT_EQ(TextToNumber("&hff"), 255);
  EXPECT_EQ(TextToNumber("&O17"), 15);
  EXPECT_EQ(TextToNumber("&o17"), 15);
  EXPECT_EQ(TextToNumber("&17"), 15);
  EXPECT_EQ(TextToNumber("  &H10"), 16);
  EXPECT_EQ(TextToNumber("&H1 0"), 1);  // Blanks count after the "&".
  EXPECT_EQ(TextToNumber("& 17"), 0);
  EXPECT_EQ(TextToNumber("&178"), 15);
  EXPECT_EQ(TextToNumber("&8"), 0);
  EXPECT_EQ(TextToNumber("&H"), 0);
  EXPECT_EQ(TextToNumber("&"), 0);
  EXPECT_EQ(TextToNumber("&HFFFFFFFFFFFFFFFF"), 18446744073709551615.0);
  EXPECT_EQ(TextToNumber("-&H10"), 0);
}

TEST(FormatTest, AssignFixedFillsAndCuts) {
  std::array<char, 5> field;
  field.fill('x');
  AssignFixed(field, "ab");
  EXPECT_EQ(FieldText(field), "ab   ");
  AssignFixed(field, "abcde");
  EXPECT_EQ(FieldText(field), "abcde");
  AssignFixed(field, "abcdefgh");
  EXPECT_EQ(FieldText(field), "abcde");
  AssignFixed(field, "");
  EXPECT_EQ(FieldText(field), "     ");
  AssignFixed(field, std::string("a\0\r", 3));
  EXPECT_EQ(FieldText(field), std::string("a\0\r  ", 5));
}

TEST(FormatTest, TrimOnlyBlanks) {
  EXPECT_EQ(TrimRight("ab  "), "ab");
  EXPECT_EQ(TrimRight("  ab"), "  ab");
  EXPECT_EQ(TrimRight("a b "), "a b");
  EXPECT_EQ(TrimRight("    "), "");
  EXPECT_EQ(TrimRight(""), "");
  EXPECT_EQ(TrimRight("ab\t"), "ab\t");
  EXPECT_EQ(TrimRight("ab\r "), "ab\r");
  EXPECT_EQ(TrimRight(std::string("ab \0\0", 5)), std::string("ab \0\0", 5));
  EXPECT_EQ(TrimLeft("  ab  "), "ab  ");
  EXPECT_EQ(TrimLeft("    "), "");
  EXPECT_EQ(TrimLeft(""), "");
  EXPECT_EQ(TrimLeft("\t ab"), "\t ab");
  EXPECT_EQ(TrimLeft(std::string("\0 ab", 4)), std::string("\0 ab", 4));
  // A stored field's end: blanks and zero bytes in any mix.
  EXPECT_EQ(TrimmedEnd(std::string_view("a\0b \0 \0", 7), kBlankOrZero),
            std::string_view("a\0b", 3));
  EXPECT_EQ(TrimmedEnd(std::string_view(" \0", 2), kBlankOrZero), "");
  EXPECT_EQ(TrimmedEnd("ab\n\n", "\n"), "ab");
  // Long ends are passed over eight bytes at a time: every length of text
  // and of end, around those steps, against the byte-by-byte rule. A byte
  // one bit away from a blank ('\x00' aside) is text.
  for (const char last : {'x', '\x60', '\x21', '\x10'}) {
    for (size_t text = 0; text < 20; ++text) {
      for (size_t fill = 0; fill < 40; ++fill) {
        std::string blanks(text, 'a'), mixed(text, 'a');
        if (text > 0) blanks.back() = mixed.back() = last;
        for (size_t i = 0; i < fill; ++i) {
          blanks += ' ';
          mixed += i % 3 == 0 ? '\0' : ' ';
        }
        EXPECT_EQ(TrimmedEnd(blanks), std::string_view(blanks).substr(0, text));
        EXPECT_EQ(TrimmedEnd(mixed, kBlankOrZero), std::string_view(mixed).substr(0, text));
      }
    }
  }
}

TEST(FormatTest, UpperCase) {
  EXPECT_EQ(UpperCase("abc xyz"), "ABC XYZ");
  EXPECT_EQ(UpperCase("ABC 123 !@[`{~"), "ABC 123 !@[`{~");
  EXPECT_EQ(UpperCase("\x82"), "\x90");
  EXPECT_EQ(UpperCase("\xB0"), "\xB0");
  EXPECT_EQ(UpperCase("\x98\xA6\xA7"), "YAO");
  EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
  // Every pair of the code page 850 table; capitals stay as they are.
  const std::string lower =
      "\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x91\x93\x94"
      "\x95\x96\x97\x98\x9B\xA0\xA1\xA2\xA3\xA4\xA6\xA7\xC6\xE4\xE7\xEC";
  const std::string upper =
      "\x9A\x90\xB6\x8E\xB7\x8F\x80\xD2\xD3\xD4\xD8\xD7\xDE\x92\xE2\x99"
      "\xE3\xEA\xEB\x59\x9D\xB5\xD6\xE0\xE9\xA5\x41\x4F\xC7\xE5\xE8\xED";
  EXPECT_EQ(UpperCase(lower), upper);
  EXPECT_EQ(UpperCase(upper), upper);
  // Bytes outside the table stay.
  for (int c = 128; c < 256; ++c) {
    if (lower.find(static_cast<char>(c)) != std::string::npos) continue;
    std::string byte(1, static_cast<char>(c));
    EXPECT_EQ(UpperCase(byte), byte) << c;
  }
}

TEST(FormatTest, RoundToWholeHalfToEven) {
  EXPECT_EQ(RoundToWhole(2.5), 2);
  EXPECT_EQ(RoundToWhole(3.5), 4);
  EXPECT_EQ(RoundToWhole(0.5), 0);
  EXPECT_EQ(RoundToWhole(1.5), 2);
  EXPECT_EQ(RoundToWhole(-2.5), -2);
  EXPECT_EQ(RoundToWhole(-1.5), -2);
  EXPECT_EQ(RoundToWhole(2.4999), 2);
  EXPECT_EQ(RoundToWhole(2.5001), 3);
  EXPECT_EQ(RoundToWhole(-0.4), 0);
  EXPECT_EQ(RoundToWhole(7), 7);
  EXPECT_EQ(RoundToWhole(4503599627370497.0), 4503599627370497.0);
  EXPECT_EQ(RoundToWhole(1e300), 1e300);
}

TEST(FormatTest, WholePartIsFloor) {
  EXPECT_EQ(WholePart(2.7), 2);
  EXPECT_EQ(WholePart(-2.5), -3);
  EXPECT_EQ(WholePart(-2), -2);
  EXPECT_EQ(WholePart(0.999), 0);
  EXPECT_EQ(WholePart(-0.001), -1);
  EXPECT_EQ(WholePart(301.0 / 300.0), 1);
}

TEST(FormatTest, MonthDay) {
  EXPECT_EQ(MonthDay("12-21-1993"), "12-21");
  EXPECT_EQ(MonthDay("03-05-2024"), "03-05");
}

}  // namespace
}  // namespace quizday
