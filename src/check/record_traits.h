// What CHECK looks at in one record: its byte classes found with vector
// compares over all 300 bytes, the question's length without its trailing
// blanks, the line-break rule's cases, character references, and the key
// duplicates are compared by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quizday {

// What one record shows, worked out once for a run of equal records.
struct RecordTraits {
  bool deleted = false;
  bool zero_byte = false;     // shown as a blank
  bool control_byte = false;  // 1-31 or 127, shown as its glyph
  bool long_question = false; // over 78 characters: broken in two
  bool no_blank = false;      // ... with no blank in columns 1-78
  bool full_length = false;   // ... all 150: the break drops the last one
  bool entity = false;        // "&amp;", "&#39;" left from a web page
  bool same_alternates = false;  // two of the answer's " / " alternates are one
  uint64_t hash = 0;          // the question as duplicates compare it
};

// The byte classes a record holds.
constexpr unsigned kHasZero = 1, kHasControl = 2, kHasAmpersand = 4, kHasSlash = 8;

// What one look over the 300 bytes of a record tells.
struct RecordBytes {
  // Which of the bytes it holds: zero, control (1-31, 127), '&', '/'; every
  // byte counts, the last ones too.
  unsigned classes = 0;
  // The 150-byte question's length without its trailing blanks.
  size_t question_length = 0;
  bool operator==(const RecordBytes&) const = default;
};

// With the widest vector steps the processor has.
RecordBytes ScanRecordBytes(const char* record);
// Byte by byte (the definition the others must meet), or with SSE2 steps
// (which every x86-64 processor has) or AVX2 ones where they are built and
// the processor has them, the next narrower steps where not.
enum class ScanSteps { kBytes, kSse2, kAvx2 };
RecordBytes ScanRecordBytes(const char* record, ScanSteps steps);

RecordTraits ExamineRecord(const char* record);

}  // namespace quizday
