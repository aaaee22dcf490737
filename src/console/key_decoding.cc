#include "console/key_decoding.h"

#include <algorithm>
#include <optional>

#include "console/console.h"
#include "console/cp437.h"

namespace quizday {
namespace {

using Kind = DecodedKey::Kind;

constexpr unsigned char kEsc = 0x1B;
// The 8-bit forms of ESC [ and ESC O, sent by terminals in 8-bit mode. As
// UTF-8 they could only continue a character, never begin one.
constexpr unsigned char kCsi8 = 0x9B;
constexpr unsigned char kSs38 = 0x8F;
// The bytes that end a string: BEL, and ST in its 8-bit form (ESC \ is the
// other).
constexpr unsigned char kBell = 0x07;
constexpr unsigned char kSt8 = 0x9C;
// Not a scan code: the Enter key, which the PC gives as byte 13.
constexpr unsigned char kEnter = 0;
// A sequence still without its final byte after this many bytes is garbage.
constexpr size_t kLongestSequence = 32;

// The common encodings, with modifiers already dropped (see Canonical): Esc,
// then [ for CSI or O for SS3, then what follows.
struct Sequence {
  std::string_view bytes;
  unsigned char scan_code;
};
constexpr Sequence kSequences[] = {
    // Cursor keys, in both cursor-key modes (every terminal since the VT100);
    // rxvt's shifted ones use small letters.
    {"\x1b[A", scan::kUp}, {"\x1b[B", scan::kDown},
    {"\x1b[C", scan::kRight}, {"\x1b[D", scan::kLeft},
    {"\x1bOA", scan::kUp}, {"\x1bOB", scan::kDown},
    {"\x1bOC", scan::kRight}, {"\x1bOD", scan::kLeft},
    {"\x1b[a", scan::kUp}, {"\x1b[b", scan::kDown},
    {"\x1b[c", scan::kRight}, {"\x1b[d", scan::kLeft},
    {"\x1bOa", scan::kUp}, {"\x1bOb", scan::kDown},
    {"\x1bOc", scan::kRight}, {"\x1bOd", scan::kLeft},
    // Home and End: xterm in either mode; ANSI-BBS terminals (SyncTERM and
    // the like) send ESC [ K for End; PuTTY's rxvt mode ESC O w.
    {"\x1b[H", scan::kHome}, {"\x1bOH", scan::kHome},
    {"\x1b[F", scan::kEnd}, {"\x1bOF", scan::kEnd},
    {"\x1b[K", scan::kEnd}, {"\x1bOw", scan::kEnd},
    // The VT220 editing keys (also the Linux console, screen, tmux, PuTTY),
    // with rxvt's own Home and End.
    {"\x1b[1~", scan::kHome}, {"\x1b[2~", scan::kIns},
    {"\x1b[3~", scan::kDel}, {"\x1b[4~", scan::kEnd},
    {"\x1b[5~", scan::kPgUp}, {"\x1b[6~", scan::kPgDn},
    {"\x1b[7~", scan::kHome}, {"\x1b[8~", scan::kEnd},
    // ANSI-BBS Insert, PgUp, PgDn.
    {"\x1b[@", scan::kIns}, {"\x1b[V", scan::kPgUp}, {"\x1b[U", scan::kPgDn},
    // F1-F4: SS3 (VT100 PF1-PF4, xterm, screen, tmux), CSI as xterm sends
    // them with a modifier, ESC [ 11 ~ (rxvt, PuTTY), ESC [ [ A (Linux).
    {"\x1bOP", scan::kF1}, {"\x1bOQ", scan::kF1 + 1},
    {"\x1bOR", scan::kF1 + 2}, {"\x1bOS", scan::kF1 + 3},
    {"\x1b[P", scan::kF1}, {"\x1b[Q", scan::kF1 + 1},
    {"\x1b[R", scan::kF1 + 2}, {"\x1b[S", scan::kF1 + 3},
    {"\x1b[11~", scan::kF1}, {"\x1b[12~", scan::kF1 + 1},
    {"\x1b[13~", scan::kF1 + 2}, {"\x1b[14~", scan::kF1 + 3},
    {"\x1b[[A", scan::kF1}, {"\x1b[[B", scan::kF1 + 1},
    {"\x1b[[C", scan::kF1 + 2}, {"\x1b[[D", scan::kF1 + 3},
    // F5-F10: the VT220 numbers (nearly everyone), the Linux console's F5,
    // SyncTERM's F5, PuTTY's VT100+ mode (ESC O T to ESC O Y).
    {"\x1b[15~", scan::kF1 + 4}, {"\x1b[17~", scan::kF1 + 5},
    {"\x1b[18~", scan::kF1 + 6}, {"\x1b[19~", scan::kF1 + 7},
    {"\x1b[20~", scan::kF1 + 8}, {"\x1b[21~", scan::kF1 + 9},
    {"\x1b[[E", scan::kF1 + 4}, {"\x1bOt", scan::kF1 + 4},
    {"\x1bOT", scan::kF1 + 4}, {"\x1bOU", scan::kF1 + 5},
    {"\x1bOV", scan::kF1 + 6}, {"\x1bOW", scan::kF1 + 7},
    {"\x1bOX", scan::kF1 + 8}, {"\x1bOY", scan::kF1 + 9},
    // The keypad's Enter in application mode.
    {"\x1bOM", kEnter},
};

std::string PcKey(unsigned char scan_code) {
  if (scan_code == kEnter) return "\r";
  return std::string(1, '\0') + static_cast<char>(scan_code);
}

DecodedKey Key(std::string key, size_t length) {
  return {Kind::kKey, length, std::move(key)};
}
DecodedKey Ignored(size_t length) { return {Kind::kIgnored, length, {}}; }
DecodedKey Refused(size_t length) { return {Kind::kRefused, length, {}}; }
DecodedKey Incomplete() { return {Kind::kIncomplete, 0, {}}; }

bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// One form for the variants of a key: modifiers (ESC [ 1 ; 5 A, ESC [ 3 ; 2 ~,
// ESC O 5 A) and rxvt's shift, control and both finals ($, ^, @ in place of
// ~) are dropped. `kind` is [ or O, `body` what follows it.
std::string Canonical(char kind, std::string_view body) {
  std::string form = {static_cast<char>(kEsc), kind};
  const char final_byte = body.back();
  const std::string_view parameters = body.substr(0, body.size() - 1);
  const size_t separator = parameters.find(';');
  const std::string_view number = parameters.substr(0, separator);
  const std::string_view modifier =
      separator == std::string_view::npos ? std::string_view{}
                                          : parameters.substr(separator + 1);
  if (kind == '[' && !number.empty() && IsDigits(number) && IsDigits(modifier) &&
      (final_byte == '~' || final_byte == '$' || final_byte == '^' ||
       final_byte == '@')) {
    form += number;
    form += '~';
  } else if (kind == '[' && (number.empty() || number == "1") &&
             IsDigits(modifier) && final_byte >= 'A' && final_byte <= 'Z') {
    form += final_byte;
  } else if (kind == 'O' && IsDigits(parameters)) {
    form += final_byte;
  } else {
    form += body;
  }
  return form;
}

std::optional<unsigned char> CommonSequence(std::string_view form) {
  for (const Sequence& sequence : kSequences) {
    if (sequence.bytes == form) return sequence.scan_code;
  }
  return std::nullopt;
}

// Whether a byte after Esc, or a byte alone, begins a string: OSC, DCS, APC,
// PM, SOS.
bool BeginsString(unsigned char after_escape) {
  return after_escape == ']' || after_escape == 'P' || after_escape == '_' ||
         after_escape == '^' || after_escape == 'X';
}
bool IsStringIntroducer8(unsigned char c) {
  return c == 0x9D || c == 0x90 || c == 0x9F || c == 0x9E || c == 0x98;
}

// The bytes of a string from bytes[0] on, up to and with its terminator;
// `open` stays kString while the bytes run out before it.
size_t SkipString(std::string_view bytes, bool more_may_come, OpenSequence& open) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == kBell || c == kSt8) {
      open = OpenSequence::kNone;
      return i + 1;
    }
    if (c != kEsc) continue;
    if (i + 1 == bytes.size()) {
      // ESC \ may be on its way; the Esc is looked at again with it.
      if (more_may_come) return i;
      open = OpenSequence::kNone;
      return i + 1;
    }
    open = OpenSequence::kNone;
    // ESC \ ends the string; an Esc before anything else begins a key.
    return bytes[i + 1] == '\\' ? i + 2 : i;
  }
  if (!more_may_come) open = OpenSequence::kNone;
  return bytes.size();
}

// The rest of a control sequence left open: parameter and intermediate
// bytes, and its final byte.
size_t SkipControl(std::string_view bytes, bool more_may_come, OpenSequence& open) {
  size_t i = 0;
  while (i < bytes.size() && (IsParameter(static_cast<unsigned char>(bytes[i])) ||
                              IsIntermediate(static_cast<unsigned char>(bytes[i])))) {
    ++i;
  }
  if (i < bytes.size()) {
    open = OpenSequence::kNone;
    return IsFinal(static_cast<unsigned char>(bytes[i])) ? i + 1 : i;
  }
  if (!more_may_come) open = OpenSequence::kNone;
  return i;
}

// A control sequence, CSI (ESC [ or byte 155) or SS3 (ESC O or byte 143),
// starts at bytes[0]; its introducer takes `start` bytes. Parameter bytes
// (0x30-0x3F) and, for CSI, intermediate bytes (0x20-0x2F) run up to a final
// byte (0x40-0x7E). A known sequence is its key, any other is ignored whole;
// one longer than any key's is ignored as far as it goes, and left open.
DecodedKey DecodeControlSequence(std::string_view bytes, char kind,
                                 size_t start, bool more_may_come,
                                 OpenSequence& open) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Garbage without end is cut where a sequence would long have ended, the
  // same way however the bytes arrive.
  const size_t limit = std::min(bytes.size(), start + kLongestSequence);
  size_t end = start;  // where the final byte should be
  bool final_byte = false;
  if (kind == '[' && end < limit && bytes[end] == '[') {
    ++end;  // the Linux console's F1-F5: ESC [ [ and one letter
    final_byte = end < limit && IsFinal(at(end));
  } else {
    while (end < limit && IsParameter(at(end))) ++end;
    if (kind == '[' && end > start && end < limit && bytes[end] == '$') {
      final_byte = true;  // rxvt ends its shifted keys so
    } else {
      while (kind == '[' && end < limit && IsIntermediate(at(end))) ++end;
      final_byte = end < limit && IsFinal(at(end));
    }
  }
  if (!final_byte) {
    if (end == start + kLongestSequence) {
      open = OpenSequence::kControl;
      return Ignored(end);
    }
    if (end < bytes.size()) {
      // Broken off by a byte that cannot belong to it, which is a key of its
      // own, or too long: the sequence so far is dropped.
      return Ignored(end);
    }
    return more_may_come ? Incomplete() : Ignored(end);
  }
  const size_t length = end + 1;
  const std::optional<unsigned char> scan_code =
      CommonSequence(Canonical(kind, bytes.substr(start, length - start)));
  if (!scan_code) return Ignored(length);
  return Key(PcKey(*scan_code), length);
}

// Two to four for the lead byte of a typed character, 0 for any other byte.
size_t Utf8Length(unsigned char lead) {
  const size_t length = Utf8SequenceLength(lead);
  return length >= 2 ? length : 0;
}

// A typed character of two to four UTF-8 bytes, as its code page 437 byte.
DecodedKey DecodeCharacter(std::string_view bytes, bool more_may_come) {
  const size_t length = Utf8Length(static_cast<unsigned char>(bytes[0]));
  if (length == 0) return Refused(1);
  size_t have = 1;
  while (have < length && have < bytes.size() &&
         (static_cast<unsigned char>(bytes[have]) & 0xC0) == 0x80) {
    ++have;
  }
  if (have < length) {
    if (have == bytes.size() && more_may_come) return Incomplete();
    return Refused(have);  // cut short: one refusal for what came of it
  }
  size_t i = 0;
  const std::optional<char32_t> code_point = DecodeUtf8(bytes, i);
  if (!code_point) return Refused(length);
  const std::optional<unsigned char> byte = Cp437FromUnicode(*code_point);
  // The glyphs of bytes 1-31 and 127 cannot be typed: as keys those bytes are
  // the control keys.
  if (!byte || *byte < 32 || *byte == 127) return Refused(length);
  return Key(std::string(1, static_cast<char>(*byte)), length);
}

struct Capability {
  const char* name;
  unsigned char scan_code;
};
constexpr Capability kCapabilities[] = {
    {"kcuu1", scan::kUp},       {"kcud1", scan::kDown},
    {"kcub1", scan::kLeft},     {"kcuf1", scan::kRight},
    {"khome", scan::kHome},     {"kend", scan::kEnd},
    {"kich1", scan::kIns},      {"kdch1", scan::kDel},
    {"kpp", scan::kPgUp},       {"knp", scan::kPgDn},
    {"kf1", scan::kF1},         {"kf2", scan::kF1 + 1},
    {"kf3", scan::kF1 + 2},     {"kf4", scan::kF1 + 3},
    {"kf5", scan::kF1 + 4},     {"kf6", scan::kF1 + 5},
    {"kf7", scan::kF1 + 6},     {"kf8", scan::kF1 + 7},
    {"kf9", scan::kF1 + 8},     {"kf10", scan::kF1 + 9},
    {"kent", kEnter},
};

}  // namespace

std::vector<TerminalKey> TerminalKeys(
    const std::function<std::string(const char* name)>& capability) {
  std::vector<TerminalKey> keys;
  for (const Capability& c : kCapabilities) {
    std::string bytes = capability(c.name);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == kEsc) {
      keys.push_back({std::move(bytes), PcKey(c.scan_code)});
    }
  }
  return keys;
}

DecodedKey DecodeKey(std::string_view bytes, bool more_may_come,
                     std::span<const TerminalKey> terminal_keys,
                     OpenSequence* open_given) {
  OpenSequence open_here = OpenSequence::kNone;
  OpenSequence& open = open_given != nullptr ? *open_given : open_here;
  if (open != OpenSequence::kNone) {
    const size_t skipped = open == OpenSequence::kString
                               ? SkipString(bytes, more_may_come, open)
                               : SkipControl(bytes, more_may_come, open);
    if (skipped > 0) return Ignored(skipped);
    if (open != OpenSequence::kNone) return Incomplete();  // a string's Esc
  }
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (IsStringIntroducer8(first)) {
    open = OpenSequence::kString;
    return Ignored(1 + SkipString(bytes.substr(1), more_may_come, open));
  }
  if (first == kEsc) {
    const TerminalKey* match = nullptr;
    for (const TerminalKey& key : terminal_keys) {
      if (key.bytes.size() > bytes.size()) {
        if (more_may_come && key.bytes.starts_with(bytes)) return Incomplete();
      } else if (bytes.starts_with(key.bytes) &&
                 (match == nullptr || key.bytes.size() > match->bytes.size())) {
        match = &key;
      }
    }
    if (match != nullptr) return Key(match->key, match->bytes.size());
    if (bytes.size() == 1) {
      return more_may_come ? Incomplete() : Key("\x1b", 1);
    }
    if (bytes[1] == '[' || bytes[1] == 'O') {
      return DecodeControlSequence(bytes, bytes[1], 2, more_may_come, open);
    }
    if (BeginsString(static_cast<unsigned char>(bytes[1]))) {
      open = OpenSequence::kString;
      return Ignored(2 + SkipString(bytes.substr(2), more_may_come, open));
    }
    return Key("\x1b", 1);  // Esc typed just before another key
  }
  if (first == kCsi8) return DecodeControlSequence(bytes, '[', 1, more_may_come, open);
  if (first == kSs38) return DecodeControlSequence(bytes, 'O', 1, more_may_come, open);
  if (first >= 0x80) return DecodeCharacter(bytes, more_may_come);
  switch (first) {
    case 0:
      return Ignored(1);  // Ctrl-Space: byte 0 alone would begin a PC key
    case 10:
    case 13:
      return Key("\r", 1);
    case 8:
    case 127:
      return Key("\b", 1);
    default:
      // Tab, Esc and the other control keys are their own bytes, as on the PC.
      return Key(std::string(1, static_cast<char>(first)), 1);
  }
}

}  // namespace quizday
