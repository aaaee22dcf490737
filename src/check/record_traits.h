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

// The byte classes a record holds, from ByteClasses.
constexpr unsigned kHasZero = 1, kHasControl = 2, kHasAmpersand = 4, kHasSlash = 8;

// Which of the bytes of a 300-byte record it holds: zero, control (1-31,
// 127), '&', '/'; every byte counts, the last ones too.
unsigned ByteClasses(const char* bytes);

// The 150-byte question's length without its trailing blanks.
size_t TrimmedLength(const char* question);

RecordTraits ExamineRecord(const char* record);

}  // namespace quizday
