// SHUFFLE's pass over the question file: its records that are not deleted,
// a block at a time, each with its number and its key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "keys/key_hash.h"
#include "store/question_record.h"
#include "store/record_stream.h"

namespace quizday {

// A whole record of the question file that is not deleted.
struct KeyedRecord {
  uint64_t key;
  int64_t number;      // from 1
  const char* bytes;   // its 300 bytes, valid during the call only
};

// Whole records in about 256 KiB: large enough that the reads cost no more
// than the copying, small enough to stay in the processor's cache.
inline constexpr int64_t kScanRecords = 256 * 1024 / kRecordSize;

// Sees each block of records a scan reads, before any of them is keyed:
// another look at the bytes while they are in the processor's cache, in
// place of another pass over the file.
class BlockWatcher {
 public:
  // The block of records of index `first` on (from 0), read by reading
  // thread `thread`: `wanted` records were asked for and
  // block.size() / kRecordSize read, fewer at the file's end only when it
  // was cut short. Called by the reading threads at once.
  virtual void Watch(int thread, int64_t first, int64_t wanted,
                     std::span<const char> block) = 0;
  // A reading thread fails: the blocks it was to read never come.
  virtual void Abandon() noexcept = 0;
  // Every block has been watched, and the scan has work left that the
  // watcher's own may go on beside (a round list joined through scratch
  // files): called at most once, by the scan's own thread.
  virtual void AllWatched() = 0;

 protected:
  ~BlockWatcher() = default;
};

// Reads records of the question file open on fd, range after range, each
// in blocks of kScanRecords, front to back, with buffers made once: one
// scanner for each thread that reads, reading thread `thread` of those
// `watcher` sees, when there is one.
class QuestionScanner {
 public:
  explicit QuestionScanner(int fd, BlockWatcher* watcher = nullptr, int thread = 0)
      : watcher_(watcher),
        thread_(thread),
        reader_(fd),
        records_(static_cast<size_t>(kScanRecords)),
        kept_bytes_(static_cast<size_t>(kScanRecords)),
        keys_(static_cast<size_t>(kScanRecords)) {}

  // Hands each block's records of index `from` to `to` - 1 (from 0) that are
  // not deleted to visit(std::span<const KeyedRecord>), with their keys when
  // `keyed` (0 otherwise: a draw that asks nothing of keys hashes nothing).
  // A file cut short meanwhile ends the scan at its last whole record; read
  // errors raise their error. A template, so that the visit is compiled
  // into the loop.
  template <typename Visit>
  void Scan(int64_t from, int64_t to, bool keyed, Visit&& visit) {
    if (watcher_ == nullptr) return ScanBlocks(from, to, keyed, visit);
    try {
      ScanBlocks(from, to, keyed, visit);
    } catch (...) {
      watcher_->Abandon();
      throw;
    }
  }

 private:
  template <typename Visit>
  void ScanBlocks(int64_t from, int64_t to, bool keyed, Visit& visit) {
    reader_.SeekTo(from);
    for (int64_t first = from; first < to;) {
      const int64_t want = std::min(kScanRecords, to - first);
      const std::span<const char> block = reader_.NextRecords(want);
      if (watcher_ != nullptr) watcher_->Watch(thread_, first, want, block);
      const auto count = static_cast<int64_t>(block.size() / kRecordSize);
      size_t kept = 0;
      for (int64_t i = 0; i < count; ++i) {
        const char* bytes = block.data() + i * kRecordSize;
        // Written in every case and kept only for a record not deleted, so
        // that a deleted record costs no mispredicted branch, and no hashing.
        records_[kept] = {0, first + i + 1, bytes};
        kept_bytes_[kept] = bytes;
        kept += bytes[0] != ' ';
      }
      if (keyed) {
        RecordKeys(kept_bytes_.data(), kept, keys_.data());
        for (size_t i = 0; i < kept; ++i) records_[i].key = keys_[i];
      }
      visit(std::span<const KeyedRecord>(records_.data(), kept));
      if (count < want) return;
      first += count;
    }
  }

  BlockWatcher* watcher_;
  int thread_;
  RecordReader reader_;
  std::vector<KeyedRecord> records_;
  std::vector<const char*> kept_bytes_;
  std::vector<uint64_t> keys_;
};

}  // namespace quizday
