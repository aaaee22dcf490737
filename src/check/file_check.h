// The CHECK command word: what the other modes would meet in QUIZDAY.DBF and
// QUIZDAY.SEQ, told for the operator, with nothing changed or created in the
// board's folder. Errors make a run fail or write a wrong bulletin; notes are
// worth a look but harm no run. Memory stays flat at any file size: records
// are read a block at a time, lists of records keep their first few runs and
// a count, and repeated questions are found by sorting a hash of each.
#pragma once

#include "check/check_report.h"
#include "store/file_table.h"

namespace quizday {

struct RoundLimits;

// Reads both files through files 1 and 2, and QUIZDAY.RND. A missing
// QUIZDAY.DBF is not created. Failures other than a missing or unreadable
// QUIZDAY.SEQ raise their error. QUIZDAY.DBF is read once, by `threads`
// threads, or as many as its size is worth when 0: by the count of the
// SHUFFLE round when QUIZDAY.RND holds one, looked at as it is read.
// `round_limits` replaces that count's memory limits (for tests).
CheckReport CheckQuestionFiles(FileTable& files, int threads = 0,
                               const RoundLimits* round_limits = nullptr);

}  // namespace quizday
