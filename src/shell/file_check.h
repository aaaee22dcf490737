// The CHECK command word: what the other modes would meet in QUIZDAY.DBF and
// QUIZDAY.SEQ, told for the operator, with nothing changed or created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/file_table.h"

namespace quizday {

struct CheckReport {
  // The lines to show, in order; the last sums up.
  std::vector<std::string> lines;
  // How many lines name something to look at; the record count and where
  // the next sequential run starts are only told.
  int findings = 0;
};

// Reads both files through files 1 and 2. A missing QUIZDAY.DBF counts as
// empty; a missing or short QUIZDAY.SEQ is a finding. Other failures raise
// their error.
CheckReport CheckQuestionFiles(FileTable& files);

// "record 5", "records 2-4, 9", and past ten entries "... and 40 others".
std::string RecordList(const std::vector<int64_t>& records);

}  // namespace quizday
