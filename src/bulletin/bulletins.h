// The two bulletin modes. Each writes QUIZDAY.QUE and QUIZDAY.ANS, echoes them
// on the screen and returns; the run then ends through the closing summary.
#pragma once

#include "console/colour_codes.h"
#include "console/console.h"
#include "console/random.h"
#include "store/file_table.h"

namespace quizday {

// Shown by the bulletin modes and the closing summary, and the last line of
// every answer bulletin.
inline constexpr char kTitleLine[] = "Quizday - V1.0 - Written By: Tolvane";

// A record drawn at random from the whole records of QUIZDAY.DBF. A file
// without one ends the run with kExitNoRecord, no bulletin written.
void RunRandomBulletin(Console& console, FileTable& files,
                       RandomGenerator& random,
                       CodeDialect codes = CodeDialect::kPcboard);
// Record SequenceNumber of QUIZDAY.DBF, QUIZDAY.SEQ read again first; then
// QUIZDAY.SEQ names the next record. Returns the sequence number used.
float RunSequentialBulletin(Console& console, FileTable& files,
                            CodeDialect codes = CodeDialect::kPcboard);
struct RoundLimits;
// The random layout for a question not yet asked in the round that
// QUIZDAY.RND keeps (round/round_file.h); see shuffle_bulletin.cc. `limits`
// replaces the memory limits set by the file's length (for tests).
void RunShuffleBulletin(Console& console, FileTable& files,
                        const RoundLimits* limits = nullptr,
                        CodeDialect codes = CodeDialect::kPcboard);

// The record a draw picks from the whole records of the file: every record
// from 1 to whole_records equally likely.
double ChooseRandomRecord(float draw, double whole_records);

}  // namespace quizday
