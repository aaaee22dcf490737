#include "door/telnet.h"

namespace quizday {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

}  // namespace

void TelnetReader::Feed(std::string_view bytes, std::string& data) {
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    switch (state_) {
      case State::kCr:
        state_ = State::kData;
        if (c == 0 || c == kLf) break;  // the rest of an Enter
        [[fallthrough]];
      case State::kData:
        if (c == kIac) {
          state_ = State::kCommand;
        } else {
          data += byte;
          if (c == kCr) state_ = State::kCr;
        }
        break;
      case State::kCommand:
        if (c == kIac) {
          data += byte;
          state_ = State::kData;
        } else if (c >= kWill && c <= kDont) {
          state_ = State::kOption;
        } else if (c == kSb) {
          state_ = State::kSubnegotiation;
        } else {
          state_ = State::kData;  // a command of two bytes
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSubnegotiation:
        if (c == kIac) state_ = State::kSubnegotiationIac;
        break;
      case State::kSubnegotiationIac:
        state_ = c == kSe ? State::kData : State::kSubnegotiation;
        break;
    }
  }
}

std::string TelnetEscape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char byte : data) {
    out += byte;
    if (static_cast<unsigned char>(byte) == kIac) out += byte;
  }
  return out;
}

}  // namespace quizday
