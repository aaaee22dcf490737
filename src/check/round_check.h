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

// QUIZDAY.DBF as the caller has it open: read through `fd`, its whole
// records counted, each block it reads shown to `watcher` when there is one,
// the count's scratch files left to close in `later`'s threads when given.
struct OpenQuestionFile {
  int fd = -1;
  int64_t whole_records = 0;
  BlockWatcher* watcher = nullptr;
  LeftToFinish* later = nullptr;
  bool read = false;  // set once the round's count has read it
};

// Reads QUIZDAY.RND and, when it holds a round, QUIZDAY.DBF: through
// `open`, or else through file 1 (a missing QUIZDAY.DBF counts as empty and
// is not created). Changes nothing. A damaged QUIZDAY.RND is a finding; a
// missing one is not. `limits` replaces the memory limits set by the file's
// length (for tests) and sets the threads that read.
std::vector<RoundCheckLine> ShuffleRoundLines(FileTable& files,
                                              const RoundLimits* limits = nullptr,
                                              OpenQuestionFile* open = nullptr);

}  // namespace quizday
