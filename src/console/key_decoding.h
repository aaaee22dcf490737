// Turning the bytes a terminal sends for one key into the PC form the program
// reads: one byte, or byte 0 followed by the scan code. Kept apart from the
// terminal so that it can be tested without one.
//
// Terminals disagree on what their keys send, and the terminal type a sysop
// declares often does not match the terminal at the other end of the line, so
// the decoder knows the common encodings of every key the program uses, in
// both cursor-key modes, besides what the terminal type's own description
// lists.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quizday {

// One key as the terminal type's description gives it: the bytes it sends and
// the key in the PC form.
struct TerminalKey {
  std::string bytes;
  std::string key;
};

// The keys the terminal type's description lists for the keys the program
// uses, from `capability`, which gives the string of a terminfo capability by
// its name ("" when the type has none). Only escape sequences are taken: the
// single bytes of Backspace and Enter mean the same on every terminal.
std::vector<TerminalKey> TerminalKeys(
    const std::function<std::string(const char* name)>& capability);

struct DecodedKey {
  enum class Kind {
    kKey,         // `key` holds the key in the PC form
    kIgnored,     // a key or sequence the program has no use for
    kRefused,     // a character code page 437 cannot hold, or broken UTF-8
    kIncomplete,  // the bytes so far may begin a longer sequence: read more
  };
  Kind kind = Kind::kIgnored;
  size_t length = 0;  // bytes taken from the front; 0 only when incomplete
  std::string key;
};

// A control sequence or a string that the bytes decoded so far began and did
// not end: its bytes go on in the next ones, and are never keys.
//   kControl: a CSI or SS3 longer than any key's, until its final byte or a
//             byte that cannot belong to it;
//   kString:  an OSC, DCS, APC, PM or SOS string (ESC ] P _ ^ X, or their
//             8-bit forms), until its terminator: ST (ESC \ or byte 156),
//             or BEL, or an Esc that begins something else.
// The caller ends one (kNone) when no byte has come for a while: a string
// that never ends must not swallow the keys typed after it.
enum class OpenSequence { kNone, kControl, kString };

// Decodes the first key in `bytes` (not empty). With more_may_come, bytes that
// may be the start of a longer escape sequence or UTF-8 character give
// kIncomplete; without it they are decided as they stand: a lone Esc is Esc,
// a cut escape sequence is ignored whole, a cut character refused. Esc
// followed by a byte that cannot continue a sequence is Esc alone. Typed text
// is UTF-8, whatever the locale. The terminal's own keys (escape sequences
// only) are tried before the common ones. `open`, when given, carries a
// sequence or string left open from one call to the next; without it one
// too long is ignored up to where a key would long have ended.
DecodedKey DecodeKey(std::string_view bytes, bool more_may_come,
                     std::span<const TerminalKey> terminal_keys = {},
                     OpenSequence* open = nullptr);

}  // namespace quizday
