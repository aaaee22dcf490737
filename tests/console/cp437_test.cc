#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace quizday {
namespace {

TEST(Cp437Test, GlyphsOfControlBytesAndHighBytes) {
  const struct {
    unsigned char byte;
    char32_t glyph;
  } cases[] = {
      {0, U' '},       {1, U'☺'},   {3, U'♥'},   {7, U'•'},   {8, U'◘'},
      {9, U'○'},       {10, U'◙'},  {13, U'♪'},  {24, U'↑'},  {25, U'↓'},
      {26, U'→'},      {27, U'←'},  {31, U'▼'},  {32, U' '},  {65, U'A'},
      {126, U'~'},     {127, U'⌂'}, {128, U'Ç'}, {130, U'é'}, {158, U'₧'},
      {176, U'░'},     {179, U'│'}, {201, U'╔'}, {219, U'█'}, {224, U'α'},
      {225, U'ß'},     {236, U'∞'}, {251, U'√'}, {254, U'■'}, {255, U'\u00A0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << int(c.byte);
  }
}

// Every byte but 0 (drawn as a blank) has a glyph of its own, and a typed
// glyph gives its byte back.
TEST(Cp437Test, FromUnicodeReversesEveryGlyph) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t glyph = Cp437Glyph(static_cast<unsigned char>(byte));
    EXPECT_TRUE(seen.insert(glyph).second) << "glyph repeated at " << byte;
    EXPECT_EQ(Cp437FromUnicode(glyph), static_cast<unsigned char>(byte))
        << byte;
  }
  EXPECT_EQ(Cp437FromUnicode(U' '), 32);
  EXPECT_EQ(Cp437FromUnicode(U'\u4E00'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'€'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'\x1b'), std::nullopt);
  EXPECT_EQ(Cp437FromUnicode(U'\x7f'), std::nullopt);
}

TEST(Cp437Test, AsciiLookAlikesArePrintable) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = AsciiLookAlike(static_cast<unsigned char>(byte));
    EXPECT_TRUE(c >= 32 && c <= 126) << byte;
    if (byte >= 32 && byte <= 126) {
      EXPECT_EQ(c, byte);
    }
  }
  EXPECT_EQ(AsciiLookAlike(0), ' ');
  EXPECT_EQ(AsciiLookAlike(24), '^');
  EXPECT_EQ(AsciiLookAlike(27), '<');
  EXPECT_EQ(AsciiLookAlike(130), 'e');
  EXPECT_EQ(AsciiLookAlike(196), '-');
  EXPECT_EQ(AsciiLookAlike(219), '#');
}

TEST(Cp437Test, Utf8Encoding) {
  const struct {
    char32_t code_point;
    const char* utf8;
  } cases[] = {
      {U'A', "A"},
      {U'\x7f', "\x7f"},
      {U'\x80', "\xC2\x80"},
      {U'é', "\xC3\xA9"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'☺', "\xE2\x98\xBA"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate is no character
      {0x110000, "\xEF\xBF\xBD"},  // nor is anything past U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUtf8(out, c.code_point);
    EXPECT_EQ(out, c.utf8) << std::hex << uint32_t(c.code_point);
  }
}

TEST(Cp437Test, BytesToUtf8) {
  EXPECT_EQ(Cp437ToUtf8(""), "");
  EXPECT_EQ(Cp437ToUtf8("Q\x1b\x18\x19"), "Q←↑↓");
  EXPECT_EQ(Cp437ToUtf8(std::string("\0\r\n", 3)), " ♪◙");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
}

}  // namespace
}  // namespace quizday
