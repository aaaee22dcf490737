// Sorting many (hash, record) entries in bounded memory: the entries wait in
// 64 parts by the hash's top bits, and a part whose room is full goes to a
// scratch file in the system's temporary folder (the spill engine,
// spill_parts.h); at the end each part is sorted, a few at once by as many
// threads, and taken in turn. Used to find repeated questions by their
// hashes without holding the questions, or all their hashes, in memory;
// CHECK makes nothing in the board's folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

  // Up to `buffer_entries` entries wait in memory, a 64th of them for each
  // part; memory is taken only as entries come.
  explicit HashSorter(size_t buffer_entries = kBufferEntries);
  HashSorter(const HashSorter&) = delete;
  HashSorter& operator=(const HashSorter&) = delete;

  // Adds `count` records from `first_record` on with this hash, in rising
  // record order; the next record of the last entry with the same hash
  // extends it. Ignored once the sorter is incomplete.
  void Add(uint64_t hash, uint64_t first_record, uint32_t count = 1);

  // Calls `each` for every entry whose hash more than one record has (in
  // it or in others), in rising (hash, first_record) order; the sorting is
  // shared by up to `threads` threads, which hold no more entries at once
  // than the sorter's room.
  void FinishRepeated(const std::function<void(const Entry&)>& each, int threads = 1);
  // The same over the entries of several sorters together, such as one a
  // thread filled: a hash met in two of them counts as repeated. Beside
  // other work (`beside`), the sorters' room is given back as the parts
  // are taken, so that the two together need no more memory than the
  // sorters held; alone, it is not, as giving it back interrupts the
  // sorting threads and takes a few percent longer.
  static void FinishRepeated(std::span<HashSorter* const> sorters,
                             const std::function<void(const Entry&)>& each, int threads = 1,
                             bool beside = false);

  // False when a work file could not be made or written: only the entries
  // added before then take part. `problem` says why.
  bool complete() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // The entries that take part.
  uint64_t entries() const { return entries_ + (last_ ? 1 : 0); }

 private:
  using Parts = SpillParts<Entry>;
  static constexpr size_t kParts = Parts::kParts;
  static constexpr int kPartBits = Parts::kPartBits;
  // Into its part, which is written out when full; false when it could not
  // be kept.
  bool Keep(const Entry& entry);
  void Fail(const QuizdayError& error);
  static void FinishParts(std::span<HashSorter* const> sorters,
                          const std::array<size_t, kParts>& sizes, size_t in_hand,
                          const std::function<void(const Entry&)>& each, int threads,
                          bool give_back_room);
  static void TakeRange(std::span<HashSorter* const> sorters, size_t part, uint64_t low,
                        uint64_t high, int64_t count,
                        const std::function<void(const Entry&)>& each);

  size_t capacity_;
  std::optional<Entry> last_;  // the latest entry, which the next may extend
  std::optional<Parts> parts_;  // none once finished
  uint64_t entries_ = 0;  // kept, last_ aside
  std::string problem_;
};

// Sorts entries by (hash, first_record), in place.
void SortEntries(std::vector<HashSorter::Entry>& entries);

}  // namespace quizday
