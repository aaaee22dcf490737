// The sequence file QUIZDAY.SEQ: six text lines. Line 1 is the record number
// of the next sequential bulletin in the numeric print form (" 13 "); lines 2
// to 5 are the prefixes of the sequential bulletin's lines; line 6 is carried
// through unchanged. The program never creates it, only rewrites it.
#pragma once

#include <array>
#include <string>

#include "store/file_table.h"

namespace quizday {

// Lines 2 to 6 of the file, at indexes 2 to 6.
using PrefixLines = std::array<std::string, 7>;

struct SequenceFile {
  double number = 0;  // line 1 as a number, before any correction
  PrefixLines prefix_lines;
};

enum class AfterReading { kClose, kKeepOpen };

// Reads the six lines through file 2 (53 when the file is missing, 62 when
// it is shorter, each with its advice); converts line 1 once all are read.
// kKeepOpen leaves it open as file 2: a bulletin file that is the sequence
// file under another name is then 55, never written over it.
SequenceFile ReadSequenceFile(FileTable& files,
                              AfterReading after = AfterReading::kClose);

// Why a read of the file failed and what mends it, for errors 53 and 62;
// "" for others.
std::string SequenceFileAdvice(int error_number, bool lone_line_feed);

// Line 1 for the next number: the numeric print form, except that a whole
// number from 10,000,000 to kLastRecordNumber has all its digits in the same
// framing (" 10000000 "), so that it reads back as the same number.
std::string SequenceNumberLine(double next);

// Replaces the file with next_number (SequenceNumberLine) and prefix lines 2
// to 6. The caller adds 1 in double: in single precision 16,777,216 + 1 is
// 16,777,216 again.
void WriteSequenceFile(double next_number, const PrefixLines& prefix_lines);

// 0 becomes 1, then a number above record_count becomes 1.
float CorrectSequenceNumber(double read, float record_count);

}  // namespace quizday
