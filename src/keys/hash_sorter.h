// Sorting many (hash, record) entries in bounded memory: up to one buffer of
// entries is held; past that, every entry goes to scratch files in the
// system's temporary folder in 64 parts by the hash's top bits (the spill
// engine, spill_parts.h), and each part is sorted in turn at the end. Used to
// find repeated questions by their hashes without holding the questions, or
// all their hashes, in memory; CHECK makes nothing in the board's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/errors.h"
#include "keys/spill_parts.h"

namespace quizday {

class HashSorter {
 public:
  struct Entry {
    uint64_t hash;
    uint32_t first_record;  // from 1
    uint32_t count;         // records first_record, first_record + 1, ...
  };

  // 16 bytes an entry: 8 MiB of them at most in memory.
  static constexpr size_t kBufferEntries = size_t{1} << 19;

  // `expected` bounds the entries to come, so that a small file reserves
  // little.
  explicit HashSorter(size_t expected, size_t buffer_entries = kBufferEntries);
  HashSorter(const HashSorter&) = delete;
  HashSorter& operator=(const HashSorter&) = delete;

  // Adds `count` records from `first_record` on with this hash, in rising
  // record order; the next record of the last entry with the same hash
  // extends it. Ignored once the sorter is incomplete.
  void Add(uint64_t hash, uint64_t first_record, uint32_t count = 1);

  // Calls `each` for every entry whose hash more than one record has (in
  // it or in others), in rising (hash, first_record) order.
  void FinishRepeated(const std::function<void(const Entry&)>& each);

  // False when a work file could not be made or written: only the entries
  // added before then take part. `problem` says why.
  bool complete() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // The entries that take part.
  uint64_t entries() const { return entries_ + (last_ ? 1 : 0); }

 private:
  // Into the buffer, or the parts once the buffer has been full; false when
  // it could not be kept.
  bool Keep(const Entry& entry);
  bool Spill();
  void Fail(const char* what, const QuizdayError& error);
  // The parts' entries whose hashes lie from `low` to `high`, in order.
  template <typename Take>
  void TakeRange(size_t part, uint64_t low, uint64_t high, int64_t count, Take&& take);

  size_t capacity_;
  std::vector<Entry> buffer_;
  std::optional<Entry> last_;  // the latest entry, which the next may extend
  std::optional<SpillParts<Entry>> parts_;
  uint64_t entries_ = 0;  // kept, last_ aside
  std::string problem_;
};

// Sorts entries by (hash, first_record), in place.
void SortEntries(std::vector<HashSorter::Entry>& entries);

}  // namespace quizday
