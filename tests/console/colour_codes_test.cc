#include "console/colour_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace quizday {
namespace {

using std::string_literals::operator""s;

TEST(ColourCodesTest, EachDialectsFormOfACode) {
  struct Case {
    const char* text;
    std::string pcboard, ansi, pipe, ctrl_a, plain;
  } cases[] = {
      // Bright white on blue; yellow (bright brown) on black.
      {"@X1Fhi", "@X1Fhi", "\x1b[0;1;37;44mhi", "|15|17hi", "\x01N\x01H\x01W\x01" "4hi", "hi"},
      {"@X0E", "@X0E", "\x1b[0;1;33;40m", "|14|16", "\x01N\x01H\x01Y\x01" "0", ""},
      // Red on cyan, blinking: the background's high bit.
      {"@XB4", "@XB4", "\x1b[0;5;31;46m", "|04|19", "\x01N\x01R\x01" "6\x01I", ""},
      // Save and restore the caller's colour.
      {"@X00a@XFF", "@X00a@XFF", "a\x1b[0m", "a|07|16", "a\x01N", "a"},
      // Small hex letters are codes too (CHECK notes them).
      {"@x1f@X1f", "@x1f@X1f", "@x1f\x1b[0;1;37;44m", "@x1f|15|17",
       "@x1f\x01N\x01H\x01W\x01" "4", "@x1f"},
      // Not codes: passed through as they stand, and so are other dialects'.
      {"@Xg1 @ @X1 |15 \x01H", "@Xg1 @ @X1 |15 \x01H", "@Xg1 @ @X1 |15 \x01H",
       "@Xg1 @ @X1 |15 \x01H", "@Xg1 @ @X1 |15 \x01H", "@Xg1 @ @X1 |15 \x01H"},
      {"@@X07", "@@X07", "@\x1b[0;37;40m", "@|07|16", "@\x01N\x01W\x01" "0", "@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TranslateColourCodes(c.text, CodeDialect::kPcboard), c.pcboard);
    EXPECT_EQ(TranslateColourCodes(c.text, CodeDialect::kAnsi), c.ansi);
    EXPECT_EQ(TranslateColourCodes(c.text, CodeDialect::kPipe), c.pipe);
    EXPECT_EQ(TranslateColourCodes(c.text, CodeDialect::kCtrlA), c.ctrl_a);
    EXPECT_EQ(TranslateColourCodes(c.text, CodeDialect::kPlain), c.plain);
  }
}

TEST(ColourCodesTest, DialectsByName) {
  EXPECT_EQ(CodeDialectNamed("pcboard"), CodeDialect::kPcboard);
  EXPECT_EQ(CodeDialectNamed("ctrl-a"), CodeDialect::kCtrlA);
  EXPECT_EQ(CodeDialectNamed("ANSI"), std::nullopt);
  EXPECT_EQ(CodeDialectNamed(""), std::nullopt);
}

}  // namespace
}  // namespace quizday
