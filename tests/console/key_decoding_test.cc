#include "console/key_decoding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quizday {
namespace {

using std::string_literals::operator""s;
using Kind = DecodedKey::Kind;

// The PC form of the keys without a character.
const std::string kUp = "\0\x48"s, kDown = "\0\x50"s, kLeft = "\0\x4B"s,
                  kRight = "\0\x4D"s, kHome = "\0\x47"s, kEnd = "\0\x4F"s,
                  kPgUp = "\0\x49"s, kPgDn = "\0\x51"s, kIns = "\0\x52"s,
                  kDel = "\0\x53"s;
std::string F(int n) { return "\0"s + static_cast<char>(58 + n); }

struct SequenceCase {
  const char* terminal;
  std::string bytes;
  std::string key;
};

// What each kind of terminal sends for the keys the program uses.
TEST(KeyDecodingTest, EveryTerminalsKeysGiveTheirPcKey) {
  const SequenceCase cases[] = {
      // xterm (and everything modelled on it), normal cursor-key mode...
      {"xterm", "\x1b[A", kUp}, {"xterm", "\x1b[B", kDown},
      {"xterm", "\x1b[C", kRight}, {"xterm", "\x1b[D", kLeft},
      {"xterm", "\x1b[H", kHome}, {"xterm", "\x1b[F", kEnd},
      // ...and application mode.
      {"xterm", "\x1bOA", kUp}, {"xterm", "\x1bOB", kDown},
      {"xterm", "\x1bOC", kRight}, {"xterm", "\x1bOD", kLeft},
      {"xterm", "\x1bOH", kHome}, {"xterm", "\x1bOF", kEnd},
      {"xterm", "\x1b[2~", kIns}, {"xterm", "\x1b[3~", kDel},
      {"xterm", "\x1b[5~", kPgUp}, {"xterm", "\x1b[6~", kPgDn},
      {"xterm", "\x1bOP", F(1)}, {"xterm", "\x1bOQ", F(2)},
      {"xterm", "\x1bOR", F(3)}, {"xterm", "\x1bOS", F(4)},
      {"xterm", "\x1b[15~", F(5)}, {"xterm", "\x1b[17~", F(6)},
      {"xterm", "\x1b[18~", F(7)}, {"xterm", "\x1b[19~", F(8)},
      {"xterm", "\x1b[20~", F(9)}, {"xterm", "\x1b[21~", F(10)},
      {"xterm", "\x1bOM", "\r"},  // the keypad's Enter
      // With Shift, Ctrl or Alt held: the key itself.
      {"xterm", "\x1b[1;5A", kUp}, {"xterm", "\x1b[1;2H", kHome},
      {"xterm", "\x1b[3;5~", kDel}, {"xterm", "\x1b[1;2P", F(1)},
      {"xterm", "\x1b[15;2~", F(5)}, {"old xterm", "\x1bO5D", kLeft},
      // VT220, screen, tmux, the Linux console, PuTTY's default.
      {"vt220", "\x1b[1~", kHome}, {"vt220", "\x1b[4~", kEnd},
      {"linux", "\x1b[[A", F(1)}, {"linux", "\x1b[[B", F(2)},
      {"linux", "\x1b[[C", F(3)}, {"linux", "\x1b[[D", F(4)},
      {"linux", "\x1b[[E", F(5)},
      {"putty", "\x1b[11~", F(1)}, {"putty", "\x1b[12~", F(2)},
      {"putty", "\x1b[13~", F(3)}, {"putty", "\x1b[14~", F(4)},
      // PuTTY's rxvt Home and End, and its VT100+ function keys.
      {"putty", "\x1bOw", kEnd},
      {"putty", "\x1bOT", F(5)}, {"putty", "\x1bOU", F(6)},
      {"putty", "\x1bOV", F(7)}, {"putty", "\x1bOW", F(8)},
      {"putty", "\x1bOX", F(9)}, {"putty", "\x1bOY", F(10)},
      // rxvt: its Home and End, shifted ($), with Ctrl (^), small letters.
      {"rxvt", "\x1b[7~", kHome}, {"rxvt", "\x1b[8~", kEnd},
      {"rxvt", "\x1b[7$", kHome}, {"rxvt", "\x1b[3$", kDel},
      {"rxvt", "\x1b[6^", kPgDn}, {"rxvt", "\x1b[11^", F(1)},
      {"rxvt", "\x1b[a", kUp}, {"rxvt", "\x1bOd", kLeft},
      // ANSI-BBS terminals (SyncTERM, NetRunner and the like).
      {"ansi-bbs", "\x1b[K", kEnd}, {"ansi-bbs", "\x1b[@", kIns},
      {"ansi-bbs", "\x1b[V", kPgUp}, {"ansi-bbs", "\x1b[U", kPgDn},
      {"ansi-bbs", "\x1bOt", F(5)},
      // 8-bit CSI and SS3.
      {"vt220 8-bit", "\x9b" "A", kUp}, {"vt220 8-bit", "\x9b" "6~", kPgDn},
      {"vt220 8-bit", "\x8fP", F(1)},
  };
  for (const SequenceCase& c : cases) {
    for (const std::string& after : {""s, "x"s, "\x1b[A"s}) {
      const DecodedKey decoded = DecodeKey(c.bytes + after, true);
      EXPECT_EQ(decoded.kind, Kind::kKey) << c.terminal << " " << c.bytes.substr(1);
      EXPECT_EQ(decoded.key, c.key) << c.terminal << " " << c.bytes.substr(1);
      EXPECT_EQ(decoded.length, c.bytes.size()) << c.terminal << " " << c.bytes.substr(1);
    }
  }
}

struct ByteCase {
  std::string bytes;
  Kind kind;
  size_t length;
  std::string key;
};

void ExpectDecoded(const ByteCase& c, bool more_may_come,
                   std::span<const TerminalKey> terminal_keys = {}) {
  const DecodedKey decoded = DecodeKey(c.bytes, more_may_come, terminal_keys);
  std::string shown;
  for (char byte : c.bytes) {
    shown += std::to_string(static_cast<unsigned char>(byte)) + " ";
  }
  EXPECT_EQ(decoded.kind, c.kind) << shown;
  EXPECT_EQ(decoded.length, c.length) << shown;
  EXPECT_EQ(decoded.key, c.key) << shown;
}

TEST(KeyDecodingTest, SingleBytesAndTypedCharacters) {
  const ByteCase cases[] = {
      {"\r", Kind::kKey, 1, "\r"},        {"\n", Kind::kKey, 1, "\r"},
      {"\b", Kind::kKey, 1, "\b"},        {"\x7f", Kind::kKey, 1, "\b"},
      {"\t", Kind::kKey, 1, "\t"},        {"\x01", Kind::kKey, 1, "\x01"},
      {"q", Kind::kKey, 1, "q"},          {" ", Kind::kKey, 1, " "},
      {"Caf\xC3\xA9", Kind::kKey, 1, "C"},
      {"\0"s, Kind::kIgnored, 1, ""},     // Ctrl-Space
      // UTF-8 whatever the locale, as code page 437 bytes.
      {"\xC3\xA9", Kind::kKey, 2, "\x82"},     // é
      {"\xC3\x9C!", Kind::kKey, 2, "\x9A"},    // Ü
      {"\xC2\xA3", Kind::kKey, 2, "\x9C"},     // £
      {"\xE2\x96\x91", Kind::kKey, 3, "\xB0"}, // ░
      {"\xCE\xB1", Kind::kKey, 2, "\xE0"},     // α
      {"\xC2\xA0", Kind::kKey, 2, "\xFF"},     // no-break space
  };
  for (const ByteCase& c : cases) ExpectDecoded(c, true);
}

// Refused characters are each one refusal (a beep), whatever their length.
TEST(KeyDecodingTest, CharactersCodePage437LacksAndBrokenUtf8AreRefused) {
  const ByteCase cases[] = {
      {"\xE2\x82\xAC", Kind::kRefused, 3, ""},      // €
      {"\xE4\xB8\x80x", Kind::kRefused, 3, ""},     // a CJK character
      {"\xF0\x9F\x98\x80", Kind::kRefused, 4, ""},  // an emoji
      {"\xE2\x98\xBA", Kind::kRefused, 3, ""},  // ☺: its byte 1 is Ctrl-A
      {"\xC2\x85", Kind::kRefused, 2, ""},      // a C1 control
      {"\x80", Kind::kRefused, 1, ""},          // a lone continuation byte
      {"\xC3" "A", Kind::kRefused, 1, ""},      // a lead without its rest
      {"\xC0\xAF", Kind::kRefused, 1, ""},      // overlong
      {"\xED\xA0\x80", Kind::kRefused, 3, ""},  // a surrogate
      {"\xFF", Kind::kRefused, 1, ""},
  };
  for (const ByteCase& c : cases) ExpectDecoded(c, true);
}

// Swallowed whole: never an Esc followed by the rest as text.
TEST(KeyDecodingTest, UnknownSequencesAreOneIgnoredKey) {
  const ByteCase cases[] = {
      {"\x1b[99~", Kind::kIgnored, 5, ""},
      {"\x1b[23~", Kind::kIgnored, 5, ""},       // F11
      {"\x1b[1;5Z", Kind::kIgnored, 6, ""},
      {"\x1b[Z", Kind::kIgnored, 3, ""},         // Shift-Tab
      {"\x1b[200~", Kind::kIgnored, 6, ""},      // a paste begins
      {"\x1b[?1;2c", Kind::kIgnored, 7, ""},     // a terminal's answer
      {"\x1b[24;80R", Kind::kIgnored, 8, ""},    // not F3
      {"\x1b[[Z", Kind::kIgnored, 4, ""},
      {"\x1b[ q", Kind::kIgnored, 4, ""},        // an intermediate byte
      {"\x1bOZ", Kind::kIgnored, 3, ""},
      {"\x1bOj", Kind::kIgnored, 3, ""},
      {"\x1bO2Z", Kind::kIgnored, 4, ""},
      {"\x9b" "99~", Kind::kIgnored, 4, ""},
      // Cut off by a byte that cannot belong to it: that byte is a key.
      {"\x1b[1\x1b[A", Kind::kIgnored, 3, ""},
      {"\x1b[\x03", Kind::kIgnored, 2, ""},
      {"\x1bO\r", Kind::kIgnored, 2, ""},
      // Garbage without end is cut at 32 bytes, not waited for.
      {"\x1b[" + std::string(40, '1') + "~", Kind::kIgnored, 34, ""},
  };
  for (const ByteCase& c : cases) ExpectDecoded(c, true);
}

TEST(KeyDecodingTest, EscapeAloneAndBeforeAnotherKey) {
  const ByteCase cases[] = {
      {"\x1bx", Kind::kKey, 1, "\x1b"},
      {"\x1bq", Kind::kKey, 1, "\x1b"},
      {"\x1b\r", Kind::kKey, 1, "\x1b"},
      {"\x1b\x1b", Kind::kKey, 1, "\x1b"},
      {"\x1b\x1b[A", Kind::kKey, 1, "\x1b"},  // then Up
      {"\x1b" "1", Kind::kKey, 1, "\x1b"},
      {"\x1b\xC3\xA9", Kind::kKey, 1, "\x1b"},
  };
  for (const ByteCase& c : cases) ExpectDecoded(c, true);
}

// While more may come, a beginning waits; once nothing more will, it is
// decided as it stands.
TEST(KeyDecodingTest, BeginningsWaitForTheirRest) {
  struct Case {
    std::string bytes;
    ByteCase decided;
  };
  const Case cases[] = {
      {"\x1b", {"", Kind::kKey, 1, "\x1b"}},
      {"\x1b[", {"", Kind::kIgnored, 2, ""}},
      {"\x1bO", {"", Kind::kIgnored, 2, ""}},
      {"\x1b[1", {"", Kind::kIgnored, 3, ""}},
      {"\x1b[1;", {"", Kind::kIgnored, 4, ""}},
      {"\x1b[1;5", {"", Kind::kIgnored, 5, ""}},
      {"\x1b[[", {"", Kind::kIgnored, 3, ""}},
      {"\x1b[2", {"", Kind::kIgnored, 3, ""}},
      {"\x1bO5", {"", Kind::kIgnored, 3, ""}},
      {"\x9b", {"", Kind::kIgnored, 1, ""}},
      {"\x9b" "1", {"", Kind::kIgnored, 2, ""}},
      {"\xC3", {"", Kind::kRefused, 1, ""}},
      {"\xE2\x82", {"", Kind::kRefused, 2, ""}},
      {"\xF0\x9F\x98", {"", Kind::kRefused, 3, ""}},
  };
  for (const Case& c : cases) {
    ExpectDecoded({c.bytes, Kind::kIncomplete, 0, ""}, true);
    ByteCase decided = c.decided;
    decided.bytes = c.bytes;
    ExpectDecoded(decided, false);
  }
}

// What the declared type's description lists comes first: the VT100's keypad
// keys stand for F5 to F10 there, and ansi's ESC [ L is Insert.
TEST(KeyDecodingTest, TheTerminalTypesOwnKeysComeFirst) {
  const std::vector<TerminalKey> keys = {
      {"\x1bOw", F(9)}, {"\x1b[L", kIns}, {"\x1b" "Zq", kPgUp}};
  const ByteCase cases[] = {
      {"\x1bOw", Kind::kKey, 3, F(9)},
      {"\x1b[L", Kind::kKey, 3, kIns},
      {"\x1b" "Zq", Kind::kKey, 3, kPgUp},
      {"\x1b[A", Kind::kKey, 3, kUp},  // the common ones still hold
      {"\x1b" "Zx", Kind::kKey, 1, "\x1b"},
  };
  for (const ByteCase& c : cases) ExpectDecoded(c, true, keys);
  ExpectDecoded({"\x1b" "Z", Kind::kIncomplete, 0, ""}, true, keys);
  ExpectDecoded({"\x1b" "Z", Kind::kKey, 1, "\x1b"}, false, keys);
}

// The keys a stream of bytes gives, decoded as the terminal does: the bytes
// come in pieces of `piece` bytes, and "" in `pieces` is a pause, after which
// what is pending is decided as it stands and nothing is left open.
std::vector<std::string> KeysOf(const std::vector<std::string>& pieces, size_t piece) {
  std::vector<std::string> keys;
  std::string pending;
  OpenSequence open = OpenSequence::kNone;
  auto decode = [&](bool more_may_come) {
    while (!pending.empty()) {
      const DecodedKey decoded = DecodeKey(pending, more_may_come, {}, &open);
      if (decoded.kind == Kind::kIncomplete) return;
      EXPECT_GT(decoded.length, 0u);
      pending.erase(0, decoded.length);
      if (decoded.kind == Kind::kKey) keys.push_back(decoded.key);
    }
  };
  for (const std::string& bytes : pieces) {
    if (bytes.empty()) {
      decode(false);
      open = OpenSequence::kNone;
      continue;
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
      pending += bytes.substr(at, piece);
      decode(true);
    }
  }
  decode(false);
  return keys;
}

// However long a sequence or string, and however its bytes arrive, none of
// them is a key; a string that never ends is dropped at a pause.
TEST(KeyDecodingTest, LongSequencesAndStringsNeverLeakKeys) {
  std::string long_csi = "\x1b[";
  for (int i = 0; i < 20; ++i) long_csi += "1;";
  long_csi += "1D";
  const std::string osc_colour = "\x1b]11;rgb:0000/0000/0000";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> keys;
  } cases[] = {
      {"CSI of 20 parameters", {long_csi + "x"}, {"x"}},
      {"CSI of 5000 parameter bytes", {"\x1b[" + std::string(5000, '1') + "~q"}, {"q"}},
      {"CSI cut by a control key", {"\x1b[" + std::string(50, '2') + "\r"}, {"\r"}},
      {"OSC ended by BEL", {osc_colour + "\x07q"}, {"q"}},
      {"OSC ended by ESC \\", {osc_colour + "\x1b\\q"}, {"q"}},
      {"DCS answer", {"\x1bP1+r6b75=1B4F41\x1b\\" "\x1b[A"}, {kUp}},
      {"APC", {"\x1b_Gi=1;OK\x1b\\a"}, {"a"}},
      {"8-bit OSC and ST", {"\x9d" "0;title\x9c" "z"}, {"z"}},
      {"a string of 100 KiB", {"\x1b]52;c;" + std::string(100 << 10, 'Q') + "\x07k"}, {"k"}},
      {"a string broken off by a key's Esc", {osc_colour + "\x1b[B"}, {kDown}},
      {"a string that never ends, then a pause", {osc_colour + "abc", "", "k"}, {"k"}},
      {"a long CSI, a pause, then keys", {"\x1b[" + std::string(40, '1'), "", "12"},
       {"1", "2"}},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      EXPECT_EQ(KeysOf(c.pieces, piece), c.keys) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(KeyDecodingTest, TheDescriptionsEscapeSequencesAreTaken) {
  const std::map<std::string, std::string> vt100 = {
      {"kcuu1", "\x1bOA"}, {"kf1", "\x1bOP"}, {"kf9", "\x1bOw"},
      {"kent", "\x1bOM"},  {"kbs", "\b"},     {"kf11", "\x1b[23~"}};
  const std::vector<TerminalKey> keys =
      TerminalKeys([&](const char* name) -> std::string {
        const auto found = vt100.find(name);
        return found == vt100.end() ? "" : found->second;
      });
  std::map<std::string, std::string> taken;
  for (const TerminalKey& key : keys) taken[key.bytes] = key.key;
  const std::map<std::string, std::string> expected = {
      {"\x1bOA", kUp}, {"\x1bOP", F(1)}, {"\x1bOw", F(9)}, {"\x1bOM", "\r"}};
  EXPECT_EQ(taken, expected);
}

}  // namespace
}  // namespace quizday
