// QUIZDAY.RND: the SHUFFLE round, that is the questions asked since the round
// began, kept beside the question file.
//
// A question is known by its key: Hash64 (store/key_hash.h) of its record's
// 300 bytes. A field is its text filled out with blanks to 150 bytes, so two
// records have the same 300 bytes exactly when their questions and their
// answers, trailing blanks removed, are the same: the key names the texts the
// bulletins show, not a record number. Adding, editing, deleting, importing
// and packing therefore leave the round right: a new question has a key the
// round has not asked, an edited one a new key, and the key of a deleted one
// no longer stands for any record. Two records of the same texts are one
// question.
//
// The file, every number little-endian:
//
//   bytes 0-15   "QUIZDAY ROUND 1\n": what the file is; the 1 is the layout's
//                version
//   bytes 16-19  the round's number: 1 for the first round, then 2, ...
//   bytes 20-23  n, the number of keys asked in this round
//   bytes 24-31  the key of the question the last SHUFFLE run asked
//   bytes 32-    the n keys asked in this round, 8 bytes each, strictly
//                ascending; the last question's key is one of them
//   last 8 bytes Hash64 of all the bytes before them, seed 0
//
// So the file is 40 + 8n bytes, n at least 1. One of any other length, with
// keys out of order, the last key missing among them, round 0 or a wrong
// check sum is damaged. The file is replaced whole
// (replace_file.h), so that its name always holds a whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/key_hash.h"
#include "store/question_record.h"

namespace quizday {

inline constexpr char kRoundFileName[] = "QUIZDAY.RND";

inline uint64_t QuestionKey(const char* record) {
  return Hash64(record, kRecordSize);
}

struct Round {
  uint32_t number = 1;
  uint64_t last_key = 0;
  std::vector<uint64_t> asked;  // ascending, no key twice
};

enum class RoundFileStatus { kRead, kMissing, kDamaged };

struct RoundFile {
  RoundFileStatus status = RoundFileStatus::kMissing;
  std::string problem;  // why a damaged file is damaged
  Round round;
};

// The file's bytes for a round, and back. Decoding says what is wrong with
// bytes that are not a round file.
std::string EncodeRound(const Round& round);
bool DecodeRound(std::string_view bytes, Round& round, std::string& problem);

// Reads QUIZDAY.RND. A missing file and a damaged one are told in the status;
// a file that cannot be read (no permission, a folder in its place) raises
// its error, so that a round is never lost to a refusal.
RoundFile ReadRoundFile();

// Replaces QUIZDAY.RND whole: written beside it, flushed and renamed over it.
// 75 when its name leads to one of the other files of the program.
void WriteRoundFile(const Round& round);

// The asked keys of a round, looked up without a search: the top bits of a
// key point at the few keys that can be it.
class AskedKeys {
 public:
  // Keeps a reference: `ascending` must outlive this and stay unchanged.
  explicit AskedKeys(const std::vector<uint64_t>& ascending);

  bool Contains(uint64_t key) const;
  // Starts fetching the memory Contains(key) will read.
  void Prefetch(uint64_t key) const {
    __builtin_prefetch(keys_.data() + starts_[Bucket(key)]);
  }

 private:
  size_t Bucket(uint64_t key) const {
    return bits_ == 0 ? 0 : static_cast<size_t>(key >> (64 - bits_));
  }

  const std::vector<uint64_t>& keys_;
  int bits_ = 0;
  std::vector<uint32_t> starts_;  // the first key of each bucket, and the end
};

// A whole record of the question file that is not deleted.
struct KeyedRecord {
  uint64_t key;
  int64_t number;      // from 1
  const char* bytes;   // its 300 bytes, valid during the call only
};

// Reads records 1 to whole_records of the question file open on fd in large
// blocks, front to back, and hands each block's records that are not deleted
// to `visit`. Read errors raise their error.
void ScanQuestions(int fd, int64_t whole_records,
                   const std::function<void(std::span<const KeyedRecord>)>& visit);

}  // namespace quizday
