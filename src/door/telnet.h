// A telnet stream, as a board hands a door its caller's socket: the data
// bytes with the commands taken out, and data made safe to send.
//
// In the stream byte 255 (IAC) begins a command: IAC IAC is a data byte 255;
// IAC WILL, WONT, DO or DONT and an option byte negotiate an option; IAC SB
// ... IAC SE carries an option's subnegotiation; any other IAC and a byte is
// a command of its own (NOP, AYT, ...). Enter comes as CR NUL or CR LF, and
// both are one CR. None of the commands is answered: the board has done the
// negotiating before it started the door.
#pragma once

#include <string>
#include <string_view>

namespace quizday {

class TelnetReader {
 public:
  // Appends the data bytes of the next piece of the stream to `data`. A
  // command or an Enter cut between pieces is finished by the next.
  void Feed(std::string_view bytes, std::string& data);

 private:
  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationIac, kCr };
  State state_ = State::kData;
};

// Data for a telnet stream: each byte 255 doubled.
std::string TelnetEscape(std::string_view data);

}  // namespace quizday
