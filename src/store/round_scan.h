// One pass over the question file that tells which records a SHUFFLE round
// has asked (round_file.h) and draws one of the others, in memory of a fixed
// size however long the round's list is.
//
// While the list is short enough, it is held and every record is looked up
// in it as it is read. A longer list stays in the round file: the scan then
// writes each record's key and number to scratch files (spool_file.h), in 64
// parts by the key's top bits, and afterwards each part is joined with the
// list's keys of the same top bits, which lie together since the list is
// sorted, so that the list is read front to back once.
//
// The draw gives every record a priority from a seed and its number, and the
// record not asked of least priority is chosen: uniform among them, each
// record counted (two records of the same texts are two chances for that
// question), and the same whatever order the records are met in, so that
// both ways choose the same record for the same seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "store/question_record.h"
#include "store/round_file.h"
#include "store/spool_file.h"

namespace quizday {

// The asked questions of a round.
struct AskedSet {
  // Every asked key, ascending, in memory; or null, and then:
  const std::vector<uint64_t>* keys = nullptr;
  // the `list_count` keys listed in the round file open on `list_fd`
  // (ReadListedKeys), with `extra` among them when `has_extra`.
  int list_fd = -1;
  uint64_t list_count = 0;
  bool has_extra = false;
  uint64_t extra = 0;
};

struct RoundLimits {
  // Keys of a round file's list a run holds in memory; a longer list
  // stays in its file.
  uint64_t listed_held;
  // Listed keys held at a time while a part of the scratch files is joined.
  size_t join_keys = size_t{1} << 18;
  // Records each part holds before they are written out.
  size_t part_entries = 1024;

  // Up to a million listed keys (about 10 MB) on a file of up to two
  // million records, where holding them keeps a run at its quickest; on a
  // larger file a quarter of that, so that a run stays within 8 MB.
  static RoundLimits For(int64_t whole_records) {
    return {whole_records <= (int64_t{1} << 21) ? uint64_t{1} << 20
                                                : uint64_t{1} << 18};
  }
};

// Record `number`'s priority in the draw of `seed`.
inline uint64_t RecordPriority(uint64_t seed, int64_t number) {
  uint64_t z = seed + static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct UnaskedDraw {
  int64_t asked = 0;    // whole records not deleted whose key was asked
  int64_t unasked = 0;  // the others
  // The one of them of least priority (on a tie the lower number): its
  // number (0 when there is none) and key, and its bytes when `has_bytes`.
  int64_t number = 0;
  uint64_t key = 0;
  uint64_t priority = UINT64_MAX;
  bool has_bytes = false;
  char bytes[kRecordSize] = {};

  bool Beats(uint64_t p, int64_t n) const {
    return p < priority || (p == priority && n < number);
  }
};

// The records of the scan, written out in parts by their keys' top bits.
class ScratchParts {
 public:
  explicit ScratchParts(size_t part_entries);

  // Inline: called once per record of the question file.
  void Add(uint64_t key, int64_t number) {
    const size_t part = static_cast<size_t>(key >> kPartShift);
    Entry& entry = held_[part * part_entries_ + counts_[part]];
    entry.key_low = static_cast<uint32_t>(key);
    entry.key_high = static_cast<uint32_t>(key >> 32);
    entry.number = static_cast<uint32_t>(number);
    if (++counts_[part] == part_entries_) Flush(part);
  }

  // Tells each record written asked or not and draws among those not.
  void Join(const AskedSet& asked, uint64_t seed, size_t join_keys,
            UnaskedDraw& draw);

 private:
  static constexpr int kPartBits = 6;
  static constexpr size_t kParts = size_t{1} << kPartBits;
  static constexpr int kPartShift = 64 - kPartBits;
  // 12 bytes: a record number fits 32 bits, the file being far smaller
  // than 2^32 records.
  struct Entry {
    uint32_t key_low;
    uint32_t key_high;
    uint32_t number;
  };

  void Flush(size_t part);
  void JoinPart(size_t part, const std::vector<uint64_t>& keys, uint64_t low,
                uint64_t high, uint64_t seed, UnaskedDraw& draw);

  size_t part_entries_;
  std::vector<Entry> held_;
  std::vector<size_t> counts_;
  std::vector<SpoolFile> files_;
};

// Reads records 1 to whole_records of the question file open on fd once,
// front to back (ScanQuestions), hands each block's records to
// visit(std::span<const KeyedRecord>) and returns the draw among those
// `asked` does not hold.
template <typename Visit>
UnaskedDraw ScanRound(int fd, int64_t whole_records, const AskedSet& asked,
                      uint64_t seed, const RoundLimits& limits, Visit&& visit) {
  UnaskedDraw draw;
  if (asked.keys != nullptr) {
    // How far ahead of its look-up a record's keys are fetched.
    constexpr size_t kPrefetchDistance = 16;
    const AskedKeys set(*asked.keys);
    ScanQuestions(fd, whole_records, [&](std::span<const KeyedRecord> records) {
      int64_t unasked = 0;
      for (size_t i = 0; i < records.size(); ++i) {
        if (i + 2 * kPrefetchDistance < records.size()) {
          set.PrefetchBucket(records[i + 2 * kPrefetchDistance].key);
        }
        if (i + kPrefetchDistance < records.size()) {
          set.PrefetchKeys(records[i + kPrefetchDistance].key);
        }
        const KeyedRecord& record = records[i];
        if (set.Contains(record.key)) continue;
        ++unasked;
        const uint64_t priority = RecordPriority(seed, record.number);
        if (priority < draw.priority) {
          draw.priority = priority;
          draw.number = record.number;
          draw.key = record.key;
          std::memcpy(draw.bytes, record.bytes, kRecordSize);
          draw.has_bytes = true;
        }
      }
      draw.unasked += unasked;
      draw.asked += static_cast<int64_t>(records.size()) - unasked;
      visit(records);
    });
    return draw;
  }
  ScratchParts parts(limits.part_entries);
  ScanQuestions(fd, whole_records, [&](std::span<const KeyedRecord> records) {
    for (const KeyedRecord& record : records) parts.Add(record.key, record.number);
    visit(records);
  });
  parts.Join(asked, seed, limits.join_keys, draw);
  return draw;
}

}  // namespace quizday
