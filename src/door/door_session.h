// DOOR: today's question for one caller on one node, started by the board.
//
// The caller is the one the drop file names (DOOR32.SYS or DOOR.SYS), on
// standard input and output or on the telnet socket it gives; --local plays
// at the sysop's own terminal as a test caller. Today's question is the one
// the last bulletin run showed (QUIZDAY.DAY). Each caller answers it once:
// the try is stored in QUIZDAY.SDB before the verdict is shown, and the
// answer itself is only ever shown for yesterday's question, so that no
// caller can hand it to the next. After each answer QUIZDAY.TOP, the
// scoreboard bulletin, is written anew.
#pragma once

#include <optional>
#include <string>

#include "bulletin/day_file.h"
#include "console/colour_codes.h"
#include "door/drop_file.h"

namespace quizday {

struct DoorOptions {
  std::string drop_path;    // the drop file, or the folder that holds it
  bool local = false;       // the sysop's terminal, no drop file
  int idle_seconds = 120;   // a caller who types nothing this long is ended
  CodeDialect codes = CodeDialect::kPcboard;  // for QUIZDAY.TOP
};

// Runs the door; the exit status (0 for every end that is the caller's).
int RunDoor(const DoorOptions& options);

// This month, YYYY-MM, in local time.
std::string CurrentMonth();

// A caller's name as a bulletin may show it: no control bytes, no colour
// code of any dialect.
std::string CleanName(std::string_view name);

// QUIZDAY.TOP from the scores: the ten best this month and of all time, and
// the question `day` shows as yesterday's, its answer and who answered it
// right.
void WriteScoreBulletin(class ScoreStore& store, const DayFile& day, const std::string& month,
                        CodeDialect codes);

}  // namespace quizday
