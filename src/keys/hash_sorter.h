// Sorting many (hash, record) entries in bounded memory: up to one buffer of
// entries is held at a time; a full buffer is sorted and written as a run to
// an unnamed work file in the system's temporary folder, and the runs are
// merged at the end. Used to find repeated questions by their hashes without
// holding the questions, or all their hashes, in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
  ~HashSorter();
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
  uint64_t entries() const { return entries_; }

 private:
  struct Run {
    int64_t offset;  // in the work file, in bytes
    size_t count;
  };
  void SpillBuffer();
  // Every entry in order, to `take`.
  template <typename Take>
  void Merge(Take&& take);

  size_t capacity_;
  std::vector<Entry> buffer_;
  std::vector<Run> runs_;
  int work_fd_ = -1;
  int64_t work_length_ = 0;
  uint64_t entries_ = 0;
  std::string problem_;
};

// Sorts entries by (hash, first_record), in place.
void SortEntries(std::vector<HashSorter::Entry>& entries);

}  // namespace quizday
