#include "console/key_decoding.h"

#include "console/console.h"
#include "console/cp437.h"

namespace quizday {
namespace {

std::string Extended(unsigned char scan_code) {
  return std::string(1, '\0') + static_cast<char>(scan_code);
}

std::string DecodeKeyCode(wint_t code) {
  namespace k = curses_key;
  if (code > k::kF0 && code <= k::kF0 + 10) {
    return Extended(static_cast<unsigned char>(scan::kF1 + (code - k::kF0 - 1)));
  }
  switch (code) {
    case k::kUp: return Extended(scan::kUp);
    case k::kDown: return Extended(scan::kDown);
    case k::kLeft: return Extended(scan::kLeft);
    case k::kRight: return Extended(scan::kRight);
    case k::kPageUp:
    case k::kKeypadA3: return Extended(scan::kPgUp);
    case k::kPageDown:
    case k::kKeypadC3: return Extended(scan::kPgDn);
    case k::kHome:
    case k::kKeypadA1: return Extended(scan::kHome);
    case k::kEnd:
    case k::kKeypadC1: return Extended(scan::kEnd);
    case k::kInsert: return Extended(scan::kIns);
    case k::kDelete: return Extended(scan::kDel);
    case k::kEnter: return "\r";
    case k::kBackspace: return "\b";
    default: return {};
  }
}

}  // namespace

std::string DecodeKey(wint_t value, bool is_key_code) {
  if (is_key_code) return DecodeKeyCode(value);
  switch (value) {
    case 0: return {};  // would read as the start of an extended key
    case 10:
    case 13: return "\r";
    case 8:
    case 127: return "\b";
    default: break;
  }
  // Tab, Esc and the other control keys are their own bytes, as on the PC.
  if (value < 32) return std::string(1, static_cast<char>(value));
  const auto byte = Cp437FromUnicode(static_cast<char32_t>(value));
  if (!byte) return {};
  return std::string(1, static_cast<char>(*byte));
}

}  // namespace quizday
