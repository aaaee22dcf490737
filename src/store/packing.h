// Packing: the question file rewritten without its deleted records.
#pragma once

#include <cstdint>

#include "store/file_table.h"

namespace quizday {

struct PackResult {
  int64_t records_read = 0;  // the whole records of the old file
  float kept_count = 0;      // the records copied into the new one
};

// Copies every record whose question does not begin with a blank, in order,
// into "tempfile", flushes it and renames it over QUIZDAY.DBF. Closes all
// files first and last; uses files 1 and 2.
PackResult PackQuestionFile(FileTable& files);

}  // namespace quizday
