// The door's line to its caller: standard input and output (a terminal put
// in raw mode and given back on every way out, or a pipe), or the telnet
// socket a board hands over. No curses and no terminfo: the door writes
// its own few ANSI sequences, or none.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "door/telnet.h"

namespace quizday {

class DoorLink {
 public:
  // Standard input and output.
  DoorLink();
  // The socket `fd`, as a telnet stream when `telnet`.
  DoorLink(int fd, bool telnet);
  ~DoorLink();
  DoorLink(const DoorLink&) = delete;
  DoorLink& operator=(const DoorLink&) = delete;

  // Sends the bytes as they stand (doubled 255 on telnet). False once the
  // caller has gone.
  bool Write(std::string_view bytes);
  // The next data byte, waiting up to `wait_ms`; -1 on a time-out, -2 once
  // the caller has gone (end of input, a hang-up, an error).
  int ReadByte(int wait_ms);
  bool gone() const { return gone_; }

 private:
  int in_fd_;
  int out_fd_;
  bool telnet_ = false;
  bool is_socket_ = false;
  TelnetReader reader_;
  std::string pending_;
  bool gone_ = false;
  bool restore_terminal_ = false;
  struct termios saved_ {};
};

// Set by SIGHUP and SIGTERM: the caller has gone, or the board ends the door.
bool DoorHangUpSignalled();
// Catches SIGHUP and SIGTERM (the door then ends as on a hang-up) and
// ignores SIGPIPE (a write to a closed socket then fails with EPIPE).
void CatchDoorSignals();

}  // namespace quizday
