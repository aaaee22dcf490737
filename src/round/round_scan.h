// One pass over the question file that tells which records a SHUFFLE round
// has asked (round_file.h) and draws one of the others, in memory of a fixed
// size however long the round's list is.
//
// While the list is short enough, it is held and every record is looked up
// in it as it is read. A longer list stays in the round file: the scan then
// writes each record's key and number to scratch files (spill_parts.h), in 64
// parts by the key's top bits, and afterwards each part is joined with the
// list's keys of the same top bits, which lie together since the list is
// sorted, so that the list is read front to back once.
//
// A large file is read by up to four threads at once, each taking the next
// chunk of the file from a shared counter, with its own buffers: the copying
// from the page cache, the hashing and the look-ups are nearly all of a
// run's work, and a thread slowed by anything else takes fewer chunks rather
// than holding up the end. A draw that asks nothing of keys (a round with no
// question asked yet and no last one) hashes no record but the chosen one.
//
// Late in a round, when the list leaves few records unasked, the scan
// writes out no keys: only each record's key range (its top 16 bits), two
// bytes a record, with the sums of the keys by their top byte. In the parts
// whose sums differ from the list's, the records are counted by range from
// what was written out, and only the records of the few ranges whose counts
// differ from the list's are read again and joined with the list; when that
// would be too many, or the rest of a part does not add up, the scan is made
// again the usual way.
//
// Most of a round needs no pass at all: ProbeUnasked reads only the few
// records whose priorities (below) are least, which the record numbers
// alone give, and the first of them not asked is the pass's own choice.
//
// Every choice is made the same way: each record has a priority from a
// seed and its number, and the record of least priority among those of a
// kind is chosen. That is uniform among them, each record counted (two
// records of the same texts are two chances for that question), and the
// same whatever order the records are met in, so that both ways, and any
// split of the file among threads, choose the same record for a seed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "keys/share_out.h"
#include "keys/sorted_keys.h"
#include "keys/spill_parts.h"
#include "round/question_scan.h"
#include "round/round_file.h"
#include "store/question_record.h"

namespace quizday {

// The asked questions of a round.
struct AskedSet {
  // The question asked last, when known: a new round does not begin with it.
  std::optional<uint64_t> last;
  // Every asked key, ascending, in memory, `last` among them; or null, and
  // then the `list_count` keys listed in order in the round file open on
  // `list_fd` (ReadListedKeys), those `appended` after them (ascending, none
  // of them in the list) and `last`.
  const std::vector<uint64_t>* keys = nullptr;
  int list_fd = -1;
  uint64_t list_count = 0;
  int64_t list_offset = 0;
  std::span<const uint64_t> appended;
  // The question file's records not deleted when a run last read it whole,
  // 0 when not known: how far the round has gone, when many are deleted.
  uint64_t records_seen = 0;
};

// The asked set of a round read from its file: its last question when
// `has_last`, the count of records it saw, and its list when the list was
// left in the file; a list held is the caller's to give as `keys`.
AskedSet AskedOf(const RoundFile& file, bool has_last);

// How much of a round a run holds in memory. As they stand, a quarter of a
// million listed keys (2 MiB), each of four threads' 64 parts 6 KB, and late
// in a round the counts by key range (256 KiB for the list, and for each
// thread once the file is read) and 128 Ki records read again (2 MiB): a
// run of any size and state stays within 8 MiB.
struct RoundLimits {
  // Keys of a round file's list a run holds in memory; a longer list
  // stays in its file.
  uint64_t listed_held = uint64_t{1} << 18;
  // Listed keys held at a time, among all the threads, while the parts of
  // the scratch files are joined: 1.5 MiB, and 1.75 MiB with their
  // directories.
  size_t join_keys = size_t{3} << 16;
  // Records each part of a thread holds before they are written out.
  size_t part_entries = 512;
  // Threads that read the question file; 0 for ScanThreads's choice.
  int threads = 0;
  // Records of least priority ProbeUnasked reads, about; 0 for none.
  int64_t probe_records = 1024;
  // Records read again at most late in a round, where more sends the scan
  // the usual way after all; 0 for never the late way.
  size_t late_rereads = size_t{1} << 17;
  // A list left in its file that leaves at most this many of the file's
  // records unasked (the deleted ones counted among them) is met the late
  // way; 0 for as many as would leave about a quarter of late_rereads
  // records to read again: 2,000 of a million, 200 of ten million.
  uint64_t late_unasked = 0;
};

// Record `number`'s priority in the draw of `seed`.
inline uint64_t RecordPriority(uint64_t seed, int64_t number) {
  uint64_t z = seed + static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The record of least priority among those offered; on a tie the lower
// number.
struct RecordChoice {
  int64_t number = 0;  // 0 while none has been offered
  uint64_t key = 0;
  uint64_t priority = UINT64_MAX;
  // Its bytes, when they were at hand: a record written out to the scratch
  // files is chosen without them.
  bool has_bytes = false;
  char bytes[kRecordSize] = {};

  bool Prefers(uint64_t p, int64_t n) const {
    return number == 0 || p < priority || (p == priority && n < number);
  }
  // Inline: called once per record of the question file.
  void Offer(uint64_t p, int64_t n, uint64_t k, const char* record) {
    if (!Prefers(p, n)) return;
    priority = p;
    number = n;
    key = k;
    has_bytes = record != nullptr;
    if (has_bytes) std::memcpy(bytes, record, kRecordSize);
  }
  void Merge(const RecordChoice& other) {
    if (other.number != 0 && Prefers(other.priority, other.number)) *this = other;
  }
};

struct RoundDraw {
  int64_t asked = 0;    // whole records not deleted whose key was asked
  int64_t unasked = 0;  // the others
  RecordChoice unasked_choice;  // among those not asked: the next question
  // For a round that is over, the first question of the next: among the
  // records that are not the question asked last, or, when every one is,
  // among those that are.
  RecordChoice not_last, last;

  void Merge(const RoundDraw& other) {
    asked += other.asked;
    unasked += other.unasked;
    unasked_choice.Merge(other.unasked_choice);
    not_last.Merge(other.not_last);
    last.Merge(other.last);
  }
};

// The keys of a part, told apart from other keys without the keys.
struct KeySum {
  uint64_t count = 0;
  uint64_t mixed = 0;  // their KeySetTerm, added up modulo 2^64

  void Add(uint64_t key) {
    ++count;
    mixed += KeySetTerm(key);
  }
  bool operator==(const KeySum&) const = default;
};

// The records of the scan, written out in parts by their keys' top bits.
class ScratchParts {
 public:
  // Entries of each part held before they are written out, and about how
  // many the scan gives this thread.
  ScratchParts(size_t part_entries, int64_t expected_entries);

  // Inline: called once per record of the question file.
  void Add(uint64_t key, int64_t number) {
    spill_.Add(key, {static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32),
                     static_cast<uint32_t>(number)});
    sums_[Parts::PartOf(key)].Add(key);
  }

  // Tells each record written to any of `parts` asked or not and draws
  // among those not; each part is taken by one of `threads` threads with
  // the list's keys of its range, `join_keys` keys held at a time among them
  // all.
  //
  // Late in a round nearly every part's records are all asked, and their
  // keys are then the part's listed keys, as many and the same: when the
  // count and the sum of the mixed keys agree, the part's records are
  // counted asked without being read back. Two different sets of keys agree
  // by chance about once in 2^64, as two questions share a key.
  //
  // `watcher`, the scan's, is told AllWatched once the entries are out of
  // memory, so that its own work beside the join has their room.
  static void Join(std::span<ScratchParts> parts, const AskedSet& asked, uint64_t seed,
                   size_t join_keys, int threads, RoundDraw& draw,
                   BlockWatcher* watcher = nullptr);

 private:
  // 12 bytes: a record number fits 32 bits, the file being far smaller
  // than 2^32 records.
  struct Entry {
    uint32_t key_low;
    uint32_t key_high;
    uint32_t number;
  };

  using Parts = SpillParts<Entry>;

  void JoinPart(size_t part, const SortedKeys& set, uint64_t low, uint64_t high,
                uint64_t seed, RoundDraw& draw) const;

  Parts spill_;
  std::array<KeySum, Parts::kParts> sums_{};
};

// How many threads read a file of `whole_records` records: one for each
// processor the run may use, up to four, as long as each has enough to read
// that its start costs far less than it saves.
int ScanThreads(int64_t whole_records);

// Records in a chunk that a thread takes at a time: 16 blocks (about 4 MiB).
inline constexpr int64_t kChunkRecords = 16 * kScanRecords;

// Runs scan(thread, from, to) over the records of index 0 to
// whole_records - 1 in chunks of kChunkRecords (the last one shorter), each
// once, shared out among `threads` workers as ShareOut does.
void ScanInChunks(int64_t whole_records, int threads,
                  const std::function<void(int thread, int64_t from, int64_t to)>& scan);

// The choice among records not asked that ScanRound would make for `seed`,
// found without reading the whole file: the records are taken in the order
// of their priorities, among about the limits.probe_records of least
// priority, each read by itself, and the first whole one not deleted whose
// key was not asked is the one. Tried only while the list leaves at least a
// 64th of the file unasked, so that one is expected among the first few
// hundred; nothing when none of them is, or when 256 of them in a row were
// asked, and the whole scan decides.
std::optional<RecordChoice> ProbeUnasked(int fd, int64_t whole_records,
                                         const AskedSet& asked, uint64_t seed,
                                         const RoundLimits& limits);

// Reads records 1 to whole_records of the question file open on fd once,
// in chunks among ScanThreads (or limits.threads) threads, and tells the
// draw of `seed` among them: which `asked` holds, and the choices.
// The scratch files of a long round are closed in threads left to `later`
// when given, so that freeing their pages goes on while the caller writes
// its files; otherwise before this returns. `watcher`, when given, sees
// every block of the file once, by the thread that reads it, though late in
// a round some records are read again and the file may be read twice.
RoundDraw ScanRound(int fd, int64_t whole_records, const AskedSet& asked, uint64_t seed,
                    const RoundLimits& limits, LeftToFinish* later = nullptr,
                    BlockWatcher* watcher = nullptr);

}  // namespace quizday
