// The question file QUIZDAY.DBF and the names of the program's files.
//
// QUIZDAY.DBF is nothing but 300-byte records one after another: no header,
// no count, no end marker. Record n (from 1) holds bytes (n-1)*300 to
// (n-1)*300+299: a 150-byte question, then a 150-byte answer, each left-aligned
// and padded with blanks. A record whose question begins with a blank is
// deleted.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quizday {

inline constexpr int kRecordSize = 300;
inline constexpr int kFieldSize = 150;

inline constexpr char kQuestionFileName[] = "QUIZDAY.DBF";
inline constexpr char kSequenceFileName[] = "QUIZDAY.SEQ";
inline constexpr char kQuestionBulletinName[] = "QUIZDAY.QUE";
inline constexpr char kAnswerBulletinName[] = "QUIZDAY.ANS";
inline constexpr char kWorkFileName[] = "tempfile";

// The last record number that a single-precision value holds exactly, and so
// the last record the program can reach or add.
inline constexpr double kLastRecordNumber = 16777216;

struct QuestionRecord {
  std::array<char, kRecordSize> bytes{};  // 300 zero bytes at start

  std::span<char> question() { return {bytes.data(), kFieldSize}; }
  std::span<char> answer() { return {bytes.data() + kFieldSize, kFieldSize}; }
  std::span<const char> question() const { return {bytes.data(), kFieldSize}; }
  std::span<const char> answer() const {
    return {bytes.data() + kFieldSize, kFieldSize};
  }
  // A question that begins with a blank marks the record deleted.
  bool deleted() const { return bytes[0] == ' '; }
};

// The records in a file of this many bytes, the fraction of a last record cut
// short kept; callers that count whole records take the whole part.
inline double RecordCount(int64_t file_length) {
  return static_cast<double>(file_length) / kRecordSize;
}

}  // namespace quizday
