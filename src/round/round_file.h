// QUIZDAY.RND: the SHUFFLE round, that is the questions asked since the round
// began, kept beside the question file.
//
// A question is known by its key: RecordKey (store/key_hash.h) of its
// record's 300 bytes. A field is its text filled out with blanks to 150 bytes, so two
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
//   bytes 20-23  n, the number of keys listed below
//   bytes 24-31  the key of the question the last SHUFFLE run asked
//   bytes 32-    n keys, 8 bytes each, strictly ascending: the other
//                questions asked in this round (the last one is not among
//                them, so the list a run writes is the one it read with the
//                last key put in, known before the question file is read)
//   last 8 bytes the check sum: Hash64 of bytes 0-31, seeded with Hash64 of
//                the n keys' bytes (seed 0)
//
// So the file is 40 + 8n bytes. One of any other length, with keys out of
// order or the last key among them, round 0 or a wrong check sum is damaged.
// It is replaced whole, never changed in place: the new file is written
// beside it, flushed and renamed over it, so that the name always holds a
// whole file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/replace_file.h"
#include "keys/key_hash.h"
#include "store/file_table.h"
#include "store/question_record.h"

namespace quizday {

inline constexpr char kRoundFileName[] = "QUIZDAY.RND";

struct Round {
  uint32_t number = 1;
  uint64_t last_key = 0;
  // Ascending, no key twice, last_key not among them: with last_key, the
  // questions asked in this round.
  std::vector<uint64_t> listed;
};

enum class RoundFileStatus { kRead, kMissing, kDamaged };

struct RoundFile {
  RoundFileStatus status = RoundFileStatus::kMissing;
  std::string problem;  // why a damaged file is damaged
  Round round;
  // A list longer than the reader was let hold stays in the file: then
  // round.listed is empty, and the file, checked whole, is kept open here
  // with its count of listed keys (ReadListedKeys reads them).
  UniqueFd list_file;
  uint64_t list_count = 0;

  bool list_on_disk() const { return list_file.valid(); }
};

// Where a round file's list begins, in bytes.
inline constexpr int64_t kRoundListOffset = 32;

// The file's bytes for a round, and back. Decoding says what is wrong with
// bytes that are not a round file.
std::string EncodeRound(const Round& round);
bool DecodeRound(std::string_view bytes, Round& round, std::string& problem);

// Reads QUIZDAY.RND. A missing file and a damaged one are told in the status;
// a file that cannot be read (no permission, a folder in its place) raises
// its error, so that a round is never lost to a refusal. A list of more than
// `max_listed` keys is checked piece by piece and left in the file.
RoundFile ReadRoundFile(uint64_t max_listed = UINT64_MAX);

// Up to `count` keys of the list in the round file open on `fd`, from key
// `first` (from 0), in the machine's order; how many were read. The keys
// asked for must lie in the list: past it lies the check sum.
size_t ReadListedKeys(int fd, uint64_t* keys, size_t count, uint64_t first);

// The next QUIZDAY.RND, begun before the question file is read: most of the
// file (the list) is known then, and its writing goes on while the question
// file is read, so that only the header and the check sum are left for the
// end. A FileReplacement (replace_file.h): a new file beside QUIZDAY.RND,
// removed again unless it is put in place. 75 also when QUIZDAY.RND is
// another name of QUIZDAY.SEQ or of a bulletin.
class NextRoundFile {
 public:
  // The file that carries `round` on: its list with its last key put in.
  // A missing or damaged file passes an empty round with no last key.
  // `open_files` as for FileReplacement.
  NextRoundFile(Round round, bool has_last, const HeldFiles* open_files);
  // The same for a round whose list was left in its file (list_on_disk()):
  // the list is copied from there, the last key put in, piece by piece.
  NextRoundFile(const RoundFile& read, const HeldFiles* open_files);

  // `key` was asked in the round begun, or in a new round `number` whose
  // first question it is (the list then empty). Flushes the file and renames
  // it over QUIZDAY.RND.
  void Commit(uint64_t key);
  void CommitNewRound(uint32_t number, uint64_t key);

  // The questions asked in the round so far, ascending: the list the file
  // holds after Commit. Empty when the list was copied from the old file.
  const std::vector<uint64_t>& asked() const { return listed_; }

 private:
  void Finish(uint32_t number, uint64_t key);

  uint32_t number_;
  std::vector<uint64_t> listed_;
  uint64_t list_count_ = 0;  // the keys the new file lists
  uint64_t keys_hash_ = 0;  // Hash64 of the list's bytes
  FileReplacement replacement_;
};

// The asked keys of a round, looked up without a search: the top bits of a
// key point at the few keys that can be it.
class AskedKeys {
 public:
  // Keeps a reference: `ascending` must outlive this and stay unchanged.
  // Its keys, and those looked up, lie from `low` to `high`.
  explicit AskedKeys(const std::vector<uint64_t>& ascending, uint64_t low = 0,
                     uint64_t high = UINT64_MAX);
  AskedKeys(const AskedKeys&) = delete;
  AskedKeys& operator=(const AskedKeys&) = delete;

  // Inline: called once per record of the question file.
  bool Contains(uint64_t key) const {
    const size_t bucket = Bucket(key);
    const size_t from = starts_[bucket];
    const size_t to = starts_[bucket + 1];
    if (to - from <= kWindow && from + kWindow <= size_) {
      // Keys past the bucket's end are greater than any key in it: comparing
      // them too is harmless and spares a branch per key.
      bool found = false;
      for (size_t i = 0; i < kWindow; ++i) found |= keys_[from + i] == key;
      return found;
    }
    return std::binary_search(keys_ + from, keys_ + to, key);
  }
  // Fetching ahead what Contains(key) will read, in two steps: first where
  // the bucket starts, then, once that has come, the keys.
  void PrefetchBucket(uint64_t key) const {
    __builtin_prefetch(starts_.data() + Bucket(key));
  }
  void PrefetchKeys(uint64_t key) const {
    // The window's keys lie on one cache line or two.
    const uint64_t* from = keys_ + starts_[Bucket(key)];
    __builtin_prefetch(from);
    __builtin_prefetch(from + kWindow - 1);
  }

 private:
  // How many keys from a bucket's start one look-up compares.
  static constexpr size_t kWindow = 8;

  size_t Bucket(uint64_t key) const {
    return bits_ == 0 ? 0 : static_cast<size_t>((key - low_) >> shift_);
  }

  const uint64_t* keys_;
  size_t size_;  // keys_ may be read up to here
  // A list shorter than the window, filled out with its last key.
  uint64_t short_list_[kWindow] = {};
  uint64_t low_;
  int bits_ = 0;
  int shift_ = 0;  // 64 - bits_ for keys of the whole range
  std::vector<uint32_t> starts_;  // the first key of each bucket, and the end
};

// A whole record of the question file that is not deleted.
struct KeyedRecord {
  uint64_t key;
  int64_t number;      // from 1
  const char* bytes;   // its 300 bytes, valid during the call only
};

// Reads up to `count` records from record index `first` (from 0) into
// block; returns the bytes read.
size_t ReadRecordBlock(int fd, char* block, int64_t count, int64_t first);

// Whole records in about 256 KiB: large enough that the reads cost no more
// than the copying, small enough to stay in the processor's cache.
inline constexpr int64_t kScanRecords = 256 * 1024 / kRecordSize;

// Reads the records of index `from` to `to` - 1 (from 0) of the question
// file open on fd in blocks of kScanRecords, front to back, and hands each
// block's records that are not deleted to visit(std::span<const KeyedRecord>).
// A file cut short meanwhile ends the scan at its last whole record; read
// errors raise their error. A template, so that the visit is compiled into
// the loop.
template <typename Visit>
void ScanQuestions(int fd, int64_t from, int64_t to, Visit&& visit) {
  const auto size = static_cast<size_t>(kScanRecords);
  std::vector<char> block(size * kRecordSize);
  std::vector<KeyedRecord> records(size);
  std::vector<const char*> kept_bytes(size);
  std::vector<uint64_t> keys(size);
  for (int64_t first = from; first < to; first += kScanRecords) {
    const int64_t want = std::min(kScanRecords, to - first);
    const size_t got = ReadRecordBlock(fd, block.data(), want, first);
    const auto count = static_cast<int64_t>(got / kRecordSize);
    size_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
      const char* bytes = block.data() + i * kRecordSize;
      // Written in every case and kept only for a record not deleted, so
      // that a deleted record costs no mispredicted branch, and no hashing.
      records[kept] = {0, first + i + 1, bytes};
      kept_bytes[kept] = bytes;
      kept += bytes[0] != ' ';
    }
    RecordKeys(kept_bytes.data(), kept, keys.data());
    for (size_t i = 0; i < kept; ++i) records[i].key = keys[i];
    visit(std::span<const KeyedRecord>(records.data(), kept));
    if (count < want) return;
  }
}

}  // namespace quizday
