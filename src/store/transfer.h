// Moving questions between QUIZDAY.DBF and CSV text (question_csv.h): the
// EXPORT and IMPORT command words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_table.h"

namespace quizday {

// Writes the header and one row per record of QUIZDAY.DBF that is not
// deleted, in record order, handing the text to `out` in pieces. A trailing
// piece shorter than a record is left out, as packing leaves it out. Nothing
// in the directory changes: a missing QUIZDAY.DBF is error 53, not created.
// Uses file 1. Returns the number of rows written.
int64_t ExportQuestions(FileTable& files,
                        const std::function<void(std::string_view)>& out);

struct ImportResult {
  // "line 3: the question is empty", ...; nothing was written when any.
  std::vector<std::string> problems;
  int64_t added = 0;
};

// Checks the whole CSV text first; then, holding QUIZDAY.DBF so that others
// may not write, appends a record for each row in one go and flushes the file
// to disk. Nothing is appended when the text has any problem or the file ends
// in a piece shorter than a record. A missing file is created only for a
// valid text. A failing write takes the file back to its old length before
// the error goes on. Uses file 1.
ImportResult ImportQuestions(FileTable& files, std::string_view csv);

}  // namespace quizday
