// Code page 437 glyphs: what each byte looks like on the screen, as Unicode,
// and the way back from a typed character to its byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quizday {

// The Unicode code point of the glyph shown for a byte. Byte 0 is a blank;
// bytes 1-31 and 127 are their screen glyphs (☺ ☻ ♥ ... ⌂), never controls.
char32_t Cp437Glyph(unsigned char byte);

// A plain ASCII look-alike of the glyph, for terminals without UTF-8.
char AsciiLookAlike(unsigned char byte);

// The byte whose glyph is this code point; ASCII maps to itself.
std::optional<unsigned char> Cp437FromUnicode(char32_t code_point);

// UTF-8 of a code point.
void AppendUtf8(std::string& out, char32_t code_point);

// The length of the UTF-8 sequence a byte begins: 1 for ASCII, 2 to 4 for a
// lead byte of a well-formed sequence, 0 for any other byte.
size_t Utf8SequenceLength(unsigned char lead);

// The next code point of strict UTF-8 at text[i], advancing i; nothing for an
// invalid sequence (i then passes its first byte only).
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i);

// The bytes as their glyphs in UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace quizday
