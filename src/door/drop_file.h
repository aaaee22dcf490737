// The drop file a board writes for a door: who the caller is, how to reach
// them and for how long. Two kinds, told apart by their content:
//
//   DOOR32.SYS  11 lines: comm type (0 local, 1 serial, 2 telnet), the comm
//               or socket handle, baud, BBS name and version, the user's
//               record number (from 1), real name, alias, security level,
//               minutes left, emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP,
//               4 Max Graphics; 2 to 4 are taken as ANSI), node number
//   DOOR.SYS    31 or 52 lines: line 1 "COMn:" (COM0: local), line 4 the
//               node, line 10 the caller's name, line 19 the minutes left,
//               line 20 GR (ANSI) or NG, line 26 the user's record number,
//               line 36 the alias (the 52-line form)
//
// Lines end with CR LF or with LF alone. A DOOR.SYS caller is always on
// standard input and output: boards write COM1: for telnet callers too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quizday {

struct DropFile {
  enum class Kind { kDoor32, kDoorSys };
  Kind kind = Kind::kDoor32;
  // 0: standard input and output; 2: the socket `handle`. (1, a serial
  // line, is standard input and output as well: the board has it there.)
  int comm_type = 0;
  int64_t handle = -1;
  std::string bbs_name;
  int64_t user_record = 0;
  std::string real_name;
  std::string alias;  // the real name where the file has none
  int64_t minutes_left = 0;
  bool ansi = true;
  int64_t node = 0;
};

// The drop file in `text`; nothing, with the reason in `error`, when it is
// neither kind or is short or malformed.
std::optional<DropFile> ParseDropFile(std::string_view text, std::string& error);

// The drop file a path names: the file itself, or in a folder the first of
// DOOR32.SYS, door32.sys, DOOR.SYS and door.sys that stands there. Nothing,
// with the reason in `error`, when it cannot be read or parsed.
std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error);

}  // namespace quizday
