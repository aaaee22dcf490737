// The one spill engine of the bounded-memory finders: entries too many to
// hold, keyed by a 64-bit hash, written out to an unnamed scratch file
// (spool_file.h) in 64 parts by the key's top six bits, and read back a part
// at a time; one file holds all the parts, as runs of entries. The keys are
// spread evenly, so a part holds about a 64th of the entries, which can then
// be sorted or joined in memory; IMPORT's duplicates
// (duplicate_finder.h), SHUFFLE's long rounds (round_scan.h) and CHECK's
// repeated questions (hash_sorter.h) spill here.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fs/spool_file.h"

namespace quizday {

template <typename Entry>
class SpillParts {
 public:
  static constexpr int kPartBits = 6;
  static constexpr size_t kParts = size_t{1} << kPartBits;
  static size_t PartOf(uint64_t key) { return static_cast<size_t>(key >> kPartShift); }
  // The keys a part holds, from the lowest to the highest.
  static uint64_t LowestKey(size_t part) { return uint64_t{part} << kPartShift; }
  static uint64_t HighestKey(size_t part) {
    return LowestKey(part) | ((uint64_t{1} << kPartShift) - 1);
  }
  // Up to `held_per_part` entries of each part wait in memory and are written
  // out together, to one file in `folder` for all the parts, made at the
  // first write: each write is a run of one part's entries, and a part is
  // read back run after run.
  explicit SpillParts(size_t held_per_part, const std::string& folder = ".")
      : per_part_(std::max<size_t>(held_per_part, 1)),
        counts_(kParts, 0),
        runs_(kParts),
        file_(0, folder) {}
  // Room for `runs` runs of each part at the start, for a caller that knows
  // about how many it writes: the lists then neither grow by doubling nor
  // leave the smaller lists they grew from among the free memory.
  void ReserveRuns(size_t runs) {
    for (std::vector<Run>& each : runs_) each.reserve(runs);
  }
  // Makes the file now: a failure to make it shows here.
  void OpenAll() { file_.Open(); }
  // Inline: called once per record of a large file.
  void Add(uint64_t key, const Entry& entry) {
    // The room is made at the first entry, so that a caller can free its own
    // first, and left as it comes: a page is the process's only once an
    // entry is written there.
    if (held_ == nullptr) held_.reset(new Entry[kParts * per_part_]);
    const size_t part = PartOf(key);
    held_[part * per_part_ + counts_[part]] = entry;
    if (++counts_[part] == per_part_) Flush(part);
  }
  // A part's entries that wait in memory, after those written out.
  std::span<const Entry> Held(size_t part) const {
    return held_ == nullptr ? std::span<const Entry>()
                            : std::span<const Entry>(&held_[part * per_part_], counts_[part]);
  }
  // Appends `count` entries of one part, in their order, after those added
  // to it so far.
  void AppendRun(size_t part, const Entry* entries, size_t count) {
    Flush(part);
    Write(part, entries, count);
  }
  // Writes out every entry still held and frees their memory; no Add after.
  void FlushAll() {
    for (size_t p = 0; p < kParts; ++p) Flush(p);
    held_.reset();
  }
  // Writes out the entries of one part still held.
  void Flush(size_t part) {
    if (counts_[part] == 0) return;
    Write(part, &held_[part * per_part_], counts_[part]);
    counts_[part] = 0;
  }
  // Frees the memory of the entries held, giving up those not written out:
  // for a caller that needs no more of those parts. No Add after.
  void ReleaseHeld() {
    held_.reset();
    std::fill(counts_.begin(), counts_.end(), 0);
  }
  // Gives up the entries of parts `first` to `end` - 1 held in memory, and
  // the pages that lie wholly in those parts' room, for a caller that has
  // taken them: the other parts go on being taken while the memory goes to
  // other work. No Add after.
  void ReleaseHeldParts(size_t first, size_t end) {
    if (held_ == nullptr || first >= end) return;
    std::fill(counts_.begin() + static_cast<std::ptrdiff_t>(first),
              counts_.begin() + static_cast<std::ptrdiff_t>(end), 0);
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(&held_[first * per_part_]);
    const uintptr_t start = (from + page - 1) & ~(page - 1);
    const uintptr_t stop = (from + (end - first) * per_part_ * sizeof(Entry)) & ~(page - 1);
    // Pages given back read as zeros if touched again; none is.
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_DONTNEED);
  }
  // A part's entries written out, and as many of them from `at` (an entry
  // count, moved past them) as `items` holds; 0 at the end.
  int64_t PartEntries(size_t part) const {
    const std::vector<Run>& runs = runs_[part];
    return runs.empty() ? 0 : runs.back().first + int64_t{runs.back().count};
  }
  size_t ReadItems(size_t part, int64_t& at, std::span<Entry> items) const {
    const std::vector<Run>& runs = runs_[part];
    // The run that holds entry `at`: the last one that begins at or before it.
    auto run = std::upper_bound(runs.begin(), runs.end(), at,
                                [](int64_t entry, const Run& r) { return entry < r.first; });
    size_t got = 0;
    if (run == runs.begin()) return 0;
    for (--run; run != runs.end() && got < items.size(); ++run) {
      const int64_t skip = std::max<int64_t>(at - run->first, 0);
      const size_t want =
          std::min(items.size() - got, static_cast<size_t>(int64_t{run->count} - skip));
      const int64_t offset = (int64_t{run->at} + skip) * static_cast<int64_t>(sizeof(Entry));
      const size_t bytes = file_.ReadAt(offset, items.data() + got, want * sizeof(Entry));
      got += bytes / sizeof(Entry);
      at += static_cast<int64_t>(bytes / sizeof(Entry));
      if (bytes < want * sizeof(Entry)) break;  // the file was cut short
    }
    return got;
  }

 private:
  static constexpr int kPartShift = 64 - kPartBits;
  // `count` entries of a part, from its entry `first`, at entry `at` of
  // the file (16 bytes: a large file makes many runs).
  struct Run {
    int64_t first;
    uint32_t count;
    uint32_t at;
  };
  void Write(size_t part, const Entry* entries, size_t count) {
    if (count == 0) return;
    // Every write is whole entries, so the file's size counts them; a
    // scratch file stays far below 2^32 of them.
    const auto at = static_cast<uint32_t>(file_.size() / static_cast<int64_t>(sizeof(Entry)));
    file_.AppendUnbuffered(entries, count * sizeof(Entry));
    runs_[part].push_back({PartEntries(part), static_cast<uint32_t>(count), at});
  }
  size_t per_part_;
  std::unique_ptr<Entry[]> held_;  // per_part_ entries of room for each part, or none yet
  std::vector<size_t> counts_;
  std::vector<std::vector<Run>> runs_;
  SpoolFile file_;
};

}  // namespace quizday
