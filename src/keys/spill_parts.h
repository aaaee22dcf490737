// The one spill engine of the bounded-memory finders: entries too many to
// hold, keyed by a 64-bit hash, written out to unnamed scratch files
// (spool_file.h) in 64 parts by the key's top six bits, and read back a part
// at a time. The keys are spread evenly, so a part holds about a 64th of the
// entries, which can then be sorted or joined in memory; IMPORT's duplicates
// (duplicate_finder.h), SHUFFLE's long rounds (round_scan.h) and CHECK's
// repeated questions (hash_sorter.h) spill here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  // out together, to files in `folder`, each made at its first write.
  explicit SpillParts(size_t held_per_part, const std::string& folder = ".")
      : per_part_(std::max<size_t>(held_per_part, 1)), counts_(kParts, 0) {
    files_.reserve(kParts);
    for (size_t p = 0; p < kParts; ++p) files_.emplace_back(0, folder);
  }

  // Makes every part's file now: a failure to make them shows here.
  void OpenAll() {
    for (SpoolFile& file : files_) file.Open();
  }

  // Inline: called once per record of a large file.
  void Add(uint64_t key, const Entry& entry) {
    // The room is made at the first entry, so that a caller can free its own
    // first.
    if (held_.empty()) held_.resize(kParts * per_part_);
    const size_t part = PartOf(key);
    held_[part * per_part_ + counts_[part]] = entry;
    if (++counts_[part] == per_part_) Flush(part);
  }
  // Appends `count` entries of one part, in their order, after those added
  // to it so far.
  void AppendRun(size_t part, const Entry* entries, size_t count) {
    Flush(part);
    files_[part].AppendUnbuffered(entries, count * sizeof(Entry));
  }
  // Writes out every entry still held and frees their memory; no Add after.
  void FlushAll() {
    for (size_t p = 0; p < kParts; ++p) Flush(p);
    std::vector<Entry>().swap(held_);
  }

  // After FlushAll: a part's entries, and as many of them from `at` (an
  // entry count, moved past them) as `items` holds; 0 at the end.
  int64_t PartEntries(size_t part) const {
    return files_[part].size() / static_cast<int64_t>(sizeof(Entry));
  }
  size_t ReadItems(size_t part, int64_t& at, std::vector<Entry>& items) const {
    int64_t offset = at * static_cast<int64_t>(sizeof(Entry));
    const size_t got = files_[part].ReadItems(offset, items);
    at += static_cast<int64_t>(got);
    return got;
  }

 private:
  static constexpr int kPartShift = 64 - kPartBits;

  void Flush(size_t part) {
    if (counts_[part] == 0) return;
    files_[part].AppendUnbuffered(held_.data() + part * per_part_,
                                  counts_[part] * sizeof(Entry));
    counts_[part] = 0;
  }

  size_t per_part_;
  std::vector<Entry> held_;  // per_part_ entries of room for each part, or none yet
  std::vector<size_t> counts_;
  std::vector<SpoolFile> files_;
};

}  // namespace quizday
