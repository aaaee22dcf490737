// Moving questions between QUIZDAY.DBF and text: the EXPORT and IMPORT
// command words (csv_reader.h, csv_writer.h, question_json.h, question_import.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/file_table.h"
#include "transfer/byte_input.h"
#include "transfer/question_import.h"

namespace quizday {

// Writes the header and one row per record of QUIZDAY.DBF that is not
// deleted, in record order, handing the text to `out` in pieces. A trailing
// piece shorter than a record is left out, as packing leaves it out. Nothing
// in the directory changes: a missing QUIZDAY.DBF is error 53, not created.
// Uses file 1. Returns the number of rows written.
int64_t ExportQuestions(FileTable& files,
                        const std::function<void(std::string_view)>& out);

// Adds the questions of the input to QUIZDAY.DBF, all or nothing, even when
// the run is killed part way.
//
// The file is held so that others may not write (a run that could write it
// makes this error 70); runs that only read it go on seeing the old file
// whole. The old records are copied into the work file "tempfile" (a clone,
// where the file system shares blocks), the new ones are written after them
// as the input is read, in blocks, and once the whole input is accepted the
// work file is flushed and renamed over QUIZDAY.DBF: at every moment the name
// holds the old file or the old file and every added question. A rejected
// input, a failure or a kill leaves the old file; a work file left by a kill
// goes at the next import or packing. Nothing is copied until the first
// block of new records is ready, nothing at all when no question is added.
// Where duplicates are told only after the input (a large import, see
// duplicate_finder.h), the rows found to be duplicates are taken out of the
// work file before it is flushed.
//
// `problem` gets each bad row's reasons (line 0 for one about the file).
// Uses file 1.
ImportReport ImportQuestions(
    FileTable& files, ByteInput& input, const ImportOptions& options,
    const ProblemSink& problem);

}  // namespace quizday
