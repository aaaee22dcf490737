// The sequence file QUIZDAY.SEQ: six text lines. Line 1 is the record number
// of the next sequential bulletin in the numeric print form (" 13 "); lines 2
// to 5 are the prefixes of the sequential bulletin's lines; line 6 is carried
// through unchanged. The program never creates it, only rewrites it.
#pragma once

#include "store/run_state.h"

namespace quizday {

// Start-up: prefix lines 2 to 6, then SequenceNumber corrected against
// RecordCount (0 and numbers above RecordCount become 1).
void ReadSequenceFile(RunState& state);
// The sequential bulletin: line 1 and prefix lines 2 to 5 again; leaves the
// file open as file 2.
void RereadSequenceFile(RunState& state);
// Replaces the file with SequenceNumber + 1 and prefix lines 2 to 6.
void WriteSequenceFile(RunState& state);

// 0 becomes 1, then a number above record_count becomes 1.
float CorrectSequenceNumber(double read, float record_count);

}  // namespace quizday
