// CHECK's lines on QUIZDAY.SEQ: where the next SEQUENCE run starts, read as
// start-up reads it, and whether that record is there and not deleted.
#pragma once

#include <cstdint>

#include "check/check_report.h"
#include "store/file_table.h"

namespace quizday {

// Reads QUIZDAY.SEQ through file 2 and the record it names through file 1.
// A missing QUIZDAY.SEQ, or one too short or whose number is too large, is an
// error of the report; other failures raise their error.
void CheckSequenceFile(CheckReport& report, int64_t question_file_length,
                       FileTable& files);

}  // namespace quizday
