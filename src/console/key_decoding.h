// Turning what the terminal reports for one key into the PC form the program
// reads: one byte, or byte 0 followed by the scan code. Kept apart from the
// terminal so that it can be tested without one.
#pragma once

#include <cwchar>
#include <string>

namespace quizday {

// The key codes curses reports for keys without a character (its KEY_ values;
// the terminal back end checks at build time that they agree).
namespace curses_key {
inline constexpr wint_t kDown = 0402;
inline constexpr wint_t kUp = 0403;
inline constexpr wint_t kLeft = 0404;
inline constexpr wint_t kRight = 0405;
inline constexpr wint_t kHome = 0406;
inline constexpr wint_t kBackspace = 0407;
inline constexpr wint_t kF0 = 0410;  // F1 is kF0 + 1
inline constexpr wint_t kDelete = 0512;
inline constexpr wint_t kInsert = 0513;
inline constexpr wint_t kPageDown = 0522;
inline constexpr wint_t kPageUp = 0523;
inline constexpr wint_t kEnter = 0527;
// The keypad's corners, sent by some terminals for Home, PgUp, End, PgDn.
inline constexpr wint_t kKeypadA1 = 0534;
inline constexpr wint_t kKeypadA3 = 0535;
inline constexpr wint_t kKeypadC1 = 0537;
inline constexpr wint_t kKeypadC3 = 0540;
inline constexpr wint_t kEnd = 0550;
}  // namespace curses_key

// One key as the program reads it. `value` is a character when is_key_code is
// false, else a curses key code. A character that code page 437 lacks, and a
// key the program has no use for, give "".
std::string DecodeKey(wint_t value, bool is_key_code);

}  // namespace quizday
