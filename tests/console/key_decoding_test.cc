#include "console/key_decoding.h"

#include <gtest/gtest.h>

namespace quizday {
namespace {

using std::string_literals::operator""s;

struct KeyCase {
  wint_t value;
  bool is_key_code;
  std::string expected;
};

TEST(KeyDecodingTest, KeysWithoutACharacterGiveZeroAndTheScanCode) {
  namespace k = curses_key;
  const KeyCase cases[] = {
      {k::kUp, true, "\0\x48"s},       {k::kDown, true, "\0\x50"s},
      {k::kLeft, true, "\0\x4B"s},     {k::kRight, true, "\0\x4D"s},
      {k::kPageUp, true, "\0\x49"s},   {k::kPageDown, true, "\0\x51"s},
      {k::kHome, true, "\0\x47"s},     {k::kEnd, true, "\0\x4F"s},
      {k::kInsert, true, "\0\x52"s},   {k::kDelete, true, "\0\x53"s},
      {k::kKeypadA1, true, "\0\x47"s}, {k::kKeypadA3, true, "\0\x49"s},
      {k::kKeypadC1, true, "\0\x4F"s}, {k::kKeypadC3, true, "\0\x51"s},
      {k::kF0 + 1, true, "\0\x3B"s},   {k::kF0 + 2, true, "\0\x3C"s},
      {k::kF0 + 10, true, "\0\x44"s},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(DecodeKey(c.value, c.is_key_code), c.expected) << c.value;
  }
}

TEST(KeyDecodingTest, EditingKeysGiveTheirPcBytes) {
  const KeyCase cases[] = {
      {curses_key::kEnter, true, "\r"},
      {10, false, "\r"},
      {13, false, "\r"},
      {curses_key::kBackspace, true, "\b"},
      {127, false, "\b"},
      {8, false, "\b"},
      {9, false, "\t"},
      {27, false, "\x1b"},
      {1, false, "\x01"},  // Ctrl-A, as the PC gives it
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(DecodeKey(c.value, c.is_key_code), c.expected) << c.value;
  }
}

TEST(KeyDecodingTest, CharactersBecomeTheirCodePage437Byte) {
  const KeyCase cases[] = {
      {U'a', false, "a"},       {U'Q', false, "Q"},
      {U' ', false, " "},       {U'~', false, "~"},
      {U'é', false, "\x82"},    {U'Ü', false, "\x9A"},
      {U'£', false, "\x9C"},    {U'½', false, "\xAB"},
      {U'░', false, "\xB0"},    {U'☺', false, "\x01"},
      {U'\u00A0', false, "\xFF"},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(DecodeKey(c.value, c.is_key_code), c.expected) << c.value;
  }
}

// A key of no use to the program is no key at all, never byte 0 alone.
TEST(KeyDecodingTest, UnknownKeysAndCharactersAreIgnored) {
  const KeyCase cases[] = {
      {0, false, ""},                     // Ctrl-Space
      {U'€', false, ""},                  // not in code page 437
      {U'\u4E00', false, ""},
      {0x85, false, ""},                  // a C1 control
      {curses_key::kF0 + 11, true, ""},   // F11
      {curses_key::kF0, true, ""},
      {0632, true, ""},                   // a resize, handled by the terminal
      {U'a', true, ""},                   // a key code, not the letter
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(DecodeKey(c.value, c.is_key_code), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace quizday
