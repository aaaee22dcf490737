// The key decoder on any bytes: every byte is taken once, keys have the PC
// form, and the keys do not depend on how the bytes arrive: a key decided on
// the bytes so far stays that key when more bytes follow.
#include <cstdint>
#include <string>
#include <vector>

#include "console/key_decoding.h"
#include "fuzz_support.h"

namespace {

using quizday::DecodedKey;
using quizday::DecodeKey;
using quizday::OpenSequence;
using quizday::TerminalKey;
using quizday::fuzz::Fail;
using Kind = DecodedKey::Kind;

// A VT100's keypad function keys and ansi's Insert, as their descriptions
// list them, beside the common encodings.
const std::vector<TerminalKey> kTerminalKeys = {
    {"\x1bOw", std::string("\0C", 2)},
    {"\x1bOt", std::string("\0?", 2)},
    {"\x1b[L", std::string("\0R", 2)},
};

void CheckDecided(const DecodedKey& decoded, size_t available) {
  if (decoded.kind == Kind::kIncomplete) Fail("undecided with nothing to come");
  if (decoded.length == 0 || decoded.length > available) {
    Fail("a length outside the bytes");
  }
  if (decoded.kind == Kind::kKey) {
    const std::string& key = decoded.key;
    const bool one_byte = key.size() == 1 && key[0] != '\0';
    const bool extended = key.size() == 2 && key[0] == '\0' && key[1] != '\0';
    if (!one_byte && !extended) Fail("a key not in the PC form");
  } else if (!decoded.key.empty()) {
    Fail("a key that is none with a text");
  }
}

// What a reader of keys sees of the decoded pieces: the keys and the
// refusals (each a beep), in order; how ignored bytes were cut up is the
// decoder's own business.
std::vector<std::string> Seen(const std::vector<DecodedKey>& pieces) {
  std::vector<std::string> seen;
  for (const DecodedKey& piece : pieces) {
    if (piece.kind == Kind::kKey) seen.push_back(piece.key);
    if (piece.kind == Kind::kRefused) seen.push_back("(refused)");
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = quizday::fuzz::AsText(data, size);
  // As the terminal back end does: bytes arrive one at a time, a beginning
  // waits for more, a sequence or string left open goes on in the next
  // bytes; at the end nothing more comes.
  std::vector<DecodedKey> arriving;
  std::string pending;
  OpenSequence open = OpenSequence::kNone;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const bool more = i < bytes.size();
    if (more) pending += bytes[i];
    while (!pending.empty()) {
      const DecodedKey decoded = DecodeKey(pending, more, kTerminalKeys, &open);
      if (decoded.kind == Kind::kIncomplete) {
        if (!more) Fail("undecided with nothing to come");
        break;
      }
      CheckDecided(decoded, pending.size());
      pending.erase(0, decoded.length);
      arriving.push_back(decoded);
    }
  }
  // All at once.
  std::vector<DecodedKey> at_once;
  OpenSequence open_at_once = OpenSequence::kNone;
  for (size_t at = 0; at < bytes.size();) {
    const DecodedKey decoded =
        DecodeKey(bytes.substr(at), false, kTerminalKeys, &open_at_once);
    CheckDecided(decoded, bytes.size() - at);
    at += decoded.length;
    at_once.push_back(decoded);
  }
  if (Seen(arriving) != Seen(at_once)) Fail("the keys depend on how the bytes arrive");
  return 0;
}
