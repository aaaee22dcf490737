// CHECK's lines on the SHUFFLE round (QUIZDAY.RND, round/round_file.h): how
// many questions of QUIZDAY.DBF the round has asked and how many are left.
#pragma once

#include <string>
#include <vector>

#include "round/round_scan.h"
#include "store/file_table.h"

namespace quizday {

struct RoundCheckLine {
  std::string text;
  bool finding;  // something to look at, not only told
};

// Reads QUIZDAY.RND and, when it holds a round, QUIZDAY.DBF through file 1
// (a missing QUIZDAY.DBF counts as empty and is not created). Changes
// nothing. A damaged QUIZDAY.RND is a finding; a missing one is not.
// `limits` replaces the memory limits set by the file's length (for tests).
std::vector<RoundCheckLine> ShuffleRoundLines(FileTable& files,
                                              const RoundLimits* limits = nullptr);

}  // namespace quizday
