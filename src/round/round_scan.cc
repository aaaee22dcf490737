#include "round/round_scan.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "console/errors.h"
#include "fs/spool_file.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

constexpr size_t kListPiece = 8192;   // keys read from the round file at a time
constexpr size_t kReadEntries = 1024;  // entries read from a part at a time
// Records each thread reads at the least: 64 blocks (16 MiB), which take far
// longer to read than a thread and its buffers take to start.
constexpr int64_t kRecordsPerThread = 64 * kScanRecords;
constexpr int64_t kMaxScanThreads = 4;

// The asked keys of a set kept in its round file, front to back from the
// listed key of index `first`, the appended keys and the last key put in
// their places when they lie from `low` to `high` (the keys one part of the
// join needs).
class ListCursor {
 public:
  ListCursor(const AskedSet& asked, uint64_t first, uint64_t low, uint64_t high)
      : asked_(asked), piece_(kListPiece), next_(first) {
    const auto from = std::lower_bound(asked.appended.begin(), asked.appended.end(), low);
    const auto to = std::upper_bound(from, asked.appended.end(), high);
    extra_.assign(from, to);
    if (asked.last.has_value() && *asked.last >= low && *asked.last <= high) {
      extra_.insert(std::lower_bound(extra_.begin(), extra_.end(), *asked.last),
                    *asked.last);
    }
  }

  // The next key, if any is left.
  bool Peek(uint64_t& key) {
    const bool listed = PeekListed();
    if (extra_at_ < extra_.size() && (!listed || extra_[extra_at_] <= piece_[at_])) {
      key = extra_[extra_at_];
      return true;
    }
    if (listed) key = piece_[at_];
    return listed;
  }
  void Pop() {
    const bool listed = PeekListed();
    if (extra_at_ < extra_.size() && (!listed || extra_[extra_at_] <= piece_[at_])) {
      if (listed && extra_[extra_at_] == piece_[at_]) ++at_;  // one key, not two
      ++extra_at_;
      return;
    }
    if (listed) ++at_;
  }

 private:
  bool PeekListed() {
    if (at_ < held_) return true;
    if (next_ >= asked_.list_count) return false;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kListPiece, asked_.list_count - next_));
    held_ = ReadListedKeys(asked_.list_fd, asked_.list_offset, piece_.data(), want,
                           next_);
    // A list cut short since it was checked ends here.
    next_ = held_ == want ? next_ + want : asked_.list_count;
    at_ = 0;
    return held_ > 0;
  }

  const AskedSet& asked_;
  std::vector<uint64_t> extra_;  // ascending
  size_t extra_at_ = 0;
  std::vector<uint64_t> piece_;
  size_t held_ = 0;
  size_t at_ = 0;
  uint64_t next_ = 0;  // the next listed key to read
};

// The index of the first listed key not below `key`, found in the file. The
// keys are hashes, spread evenly over their range, so that a key's place is
// about its share of the range between two keys known: a window of keys read
// there holds it, or narrows the range to one side, and a few small reads
// find it where halving would read one key at a time twenty times. A list
// whose keys lie otherwise is halved after a few such guesses; one changed
// by hand since it was checked gives some place in it, and the join passes
// over the keys out of their order. Tells `listed`, when given, whether the
// key is there.
uint64_t FirstListedFrom(const AskedSet& asked, uint64_t key, bool* listed = nullptr) {
  bool seen = false;
  constexpr uint64_t kWindow = 64;
  constexpr int kGuesses = 4;
  uint64_t window[kWindow];
  // The index lies from `low` to `high`: the keys before `low` are below
  // `key`, as `low_key` is, and those from `high` on are not, as `high_key`
  // is not.
  uint64_t low = 0;
  uint64_t high = asked.list_count;
  uint64_t low_key = 0;
  uint64_t high_key = UINT64_MAX;
  for (int step = 0; high > low; ++step) {
    uint64_t from = low;
    if (high - low > kWindow) {
      // A guess only: a double's 53 bits are plenty.
      const double share = static_cast<double>(key - low_key) /
                           (static_cast<double>(high_key - low_key) + 1.0);
      const uint64_t place = step < kGuesses
                                 ? low + static_cast<uint64_t>(
                                             share * static_cast<double>(high - low))
                                 : low + (high - low) / 2;
      from = std::clamp(place - std::min(place, kWindow / 2), low, high - kWindow);
    }
    const auto want = static_cast<size_t>(std::min(kWindow, high - from));
    const size_t got = ReadListedKeys(asked.list_fd, asked.list_offset, window, want, from);
    if (got < want) {
      // Cut short since it was checked: what lies beyond is gone.
      high = from + got;
      high_key = UINT64_MAX;
      if (got == 0) continue;
    }
    if (key <= window[0]) {
      seen |= key == window[0];
      high = from;
      high_key = window[0];
    } else if (key > window[got - 1]) {
      low = from + got;
      low_key = window[got - 1];
    } else {
      const uint64_t* at = std::lower_bound(window, window + got, key);
      if (listed != nullptr) *listed = *at == key;
      return from + static_cast<uint64_t>(at - window);
    }
  }
  if (listed != nullptr) *listed = seen;
  return low;
}

// Whether `key` is listed in the round file or appended to it.
bool ListedInFile(const AskedSet& asked, uint64_t key) {
  if (std::binary_search(asked.appended.begin(), asked.appended.end(), key)) return true;
  bool listed = false;
  FirstListedFrom(asked, key, &listed);
  return listed;
}

// Hands visit(key) the list's keys from listed key `first`, `low` to `high`,
// as a join takes them: each one above the one before.
template <typename Visit>
void VisitListedKeys(const AskedSet& asked, uint64_t first, uint64_t low, uint64_t high,
                     Visit&& visit) {
  ListCursor cursor(asked, first, low, high);
  uint64_t key = 0;
  uint64_t previous = 0;
  bool any = false;
  while (cursor.Peek(key) && key <= high) {
    cursor.Pop();
    if (key >= low && (!any || key > previous)) {
      visit(key);
      previous = key;
      any = true;
    }
  }
}

// The sum of the list's keys of one part, as a join takes them.
KeySum ListedKeySum(const AskedSet& asked, uint64_t first, uint64_t low, uint64_t high) {
  KeySum sum;
  VisitListedKeys(asked, first, low, high, [&](uint64_t key) { sum.Add(key); });
  return sum;
}

// Each reading thread's scanner, made by the thread at its first chunk.
using Scanners = std::vector<std::optional<QuestionScanner>>;
QuestionScanner& ScannerOf(Scanners& scanners, int thread, int fd, BlockWatcher* watcher) {
  std::optional<QuestionScanner>& mine = scanners[static_cast<size_t>(thread)];
  if (!mine) mine.emplace(fd, watcher, thread);
  return *mine;
}

// The choices of a new round's first question among a block's records,
// made in locals and offered to the draw once the block is done: stores to
// anything else a record adds up might be to the draw's choices, and would
// make every record read them again.
class FirstChoices {
 public:
  explicit FirstChoices(const AskedSet& asked)
      : has_last_(asked.last.has_value()), last_(has_last_ ? *asked.last : 0) {}

  void Consider(const KeyedRecord& record, uint64_t priority) {
    const int is_last = has_last_ && record.key == last_;
    // Numbers ascend in a block: on a tie the first, of the lower number,
    // stays.
    if (priority < least_[is_last]) {
      least_[is_last] = priority;
      chosen_[is_last] = &record;
    }
  }
  void OfferTo(RoundDraw& draw) const {
    RecordChoice* choices[2] = {&draw.not_last, &draw.last};
    for (int i = 0; i < 2; ++i) {
      if (const KeyedRecord* record = chosen_[i]) {
        choices[i]->Offer(least_[i], record->number, record->key, record->bytes);
      }
    }
  }

 private:
  bool has_last_;
  uint64_t last_;
  uint64_t least_[2] = {UINT64_MAX, UINT64_MAX};  // not the last, the last
  const KeyedRecord* chosen_[2] = {nullptr, nullptr};
};

// Late in a round, a record's part is its key's top byte, and its sub-part
// the top 16 bits, but that keys whose top 16 bits are all ones share the
// sub-part below, so that those bits are left for a record deleted or not
// there. The scratch file holds each record's sub-part, two bytes at its
// index: a sub-part is a 65535th of the records, next to none to read again.
constexpr int kSubPartShift = 48;
constexpr size_t kSubParts = 0xFFFF;
constexpr uint16_t kNoRecord = 0xFFFF;
constexpr size_t kLateParts = 256;
constexpr size_t kSubPartsEach = 256;  // of a part, the last one's one fewer

size_t SubPartOf(uint64_t key) {
  return std::min(static_cast<size_t>(key >> kSubPartShift), kSubParts - 1);
}
uint64_t SubPartLowestKey(size_t sub_part) { return uint64_t{sub_part} << kSubPartShift; }
uint64_t SubPartHighestKey(size_t sub_part) {
  return sub_part + 1 == kSubParts ? UINT64_MAX : SubPartLowestKey(sub_part + 1) - 1;
}

// Keys by late part, and how many by sub-part.
struct LateSums {
  std::array<KeySum, kLateParts> parts{};
  std::vector<uint32_t> counts = std::vector<uint32_t>(kSubParts, 0);

  void Add(uint64_t key) {
    const size_t sub_part = SubPartOf(key);
    parts[sub_part / kSubPartsEach].Add(key);
    ++counts[sub_part];
  }
};

// The list's sums, as a join takes its keys, read front to back once.
LateSums ListedLateSums(const AskedSet& asked) {
  LateSums sums;
  VisitListedKeys(asked, 0, 0, UINT64_MAX, [&](uint64_t key) { sums.Add(key); });
  return sums;
}

struct RereadRecord {
  uint64_t key;
  uint32_t number;
};

// Up to eight values looked for among the entries of the scratch file:
// sub-parts to read again, or parts joined (an entry's top byte).
struct FewEntries {
  std::array<uint16_t, 8> values{};
  size_t count = 0;
  bool parts = false;

  bool Add(uint16_t value) {
    if (count == values.size()) return false;
    values[count++] = value;
    return true;
  }
  bool Holds(uint16_t entry) const {
    if (parts) entry >>= 8;
    for (size_t v = 0; v < count; ++v) {
      if (values[v] == entry) return true;
    }
    return false;
  }
};

// The sub-parts marked in `reread`, when they are eight or fewer, as they
// are late in a round that lists no key of no record.
std::optional<FewEntries> FewSubPartsOf(const std::vector<char>& reread) {
  FewEntries few;
  for (size_t sub = 0; sub < kSubParts; ++sub) {
    if (reread[sub] && !few.Add(static_cast<uint16_t>(sub))) return std::nullopt;
  }
  return few;
}

// Whether any of 32 entries is one of `few`, eight entries to a compare, so
// that the entries between those looked for are passed over 32 at a time.
bool AnyOf32(const uint16_t* entries, const FewEntries& few) {
  using Lanes = uint16_t __attribute__((vector_size(16)));
  Lanes lanes[4];
  for (size_t i = 0; i < 4; ++i) {
    std::memcpy(&lanes[i], entries + 8 * i, sizeof lanes[i]);
    if (few.parts) lanes[i] >>= 8;
  }
  Lanes hit{};
  for (size_t v = 0; v < few.count; ++v) {
    const uint16_t value = few.values[v];
    hit |= (lanes[0] == value) | (lanes[1] == value) | (lanes[2] == value) |
           (lanes[3] == value);
  }
  uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Calls visit(i) for the index of each entry that is one of `few`, in
// order; without `few`, of every entry.
template <typename Visit>
void VisitFew(std::span<const uint16_t> entries, const std::optional<FewEntries>& few,
              Visit&& visit) {
  const size_t end = entries.size();
  if (!few) {
    for (size_t i = 0; i < end; ++i) visit(i);
    return;
  }
  for (size_t block = 0; block < end; block += 32) {
    const size_t block_end = std::min(block + 32, end);
    if (block_end - block == 32 && !AnyOf32(&entries[block], *few)) continue;
    for (size_t i = block; i < block_end; ++i) {
      if (few->Holds(entries[i])) visit(i);
    }
  }
}

// An entry of the scratch file of key ranges to read again: its place in
// its piece of the file and the sub-part written there.
struct Marked {
  uint32_t at;
  uint16_t sub_part;
};

// The entries of a piece of the scratch file whose sub-parts are marked in
// `reread` (all of them in `few`, when given), in order.
void MarkSubParts(std::span<const uint16_t> sub_parts, const std::vector<char>& reread,
                  const std::optional<FewEntries>& few, std::vector<Marked>& marked) {
  VisitFew(sub_parts, few, [&](size_t i) {
    if (reread[sub_parts[i]]) marked.push_back({static_cast<uint32_t>(i), sub_parts[i]});
  });
}

// The whole records not deleted of the `marked` entries (in order) of the
// piece of the scratch file that begins at the record of index `from`,
// read again from the file. A record that changed since the scan (in
// another sub-part now, deleted, cut off) is passed over; its part's sums
// then tell the scan to be made again.
void RereadMarked(int fd, std::span<const Marked> marked, int64_t from,
                  std::vector<RereadRecord>& found) {
  // Records near each other are read together: through gaps of up to 16 KiB,
  // 64 KiB at most.
  constexpr uint32_t kGap = 16 * 1024 / kRecordSize;
  constexpr uint32_t kMost = 64 * 1024 / kRecordSize;
  std::vector<char> bytes(static_cast<size_t>(kMost * kRecordSize));
  for (size_t first = 0; first < marked.size();) {
    size_t last = first;
    while (last + 1 < marked.size() && marked[last + 1].at - marked[last].at <= kGap &&
           marked[last + 1].at - marked[first].at < kMost) {
      ++last;
    }
    const int64_t start = from + marked[first].at;
    const size_t got = ReadAllAt(
        fd, bytes.data(), size_t{marked[last].at - marked[first].at + 1} * kRecordSize,
        start * kRecordSize);
    for (size_t i = first; i <= last; ++i) {
      const size_t at = size_t{marked[i].at - marked[first].at} * kRecordSize;
      if (at + kRecordSize > got) break;
      const char* record = bytes.data() + at;
      if (record[0] == ' ') continue;
      const uint64_t key = QuestionKey(record);
      if (SubPartOf(key) != marked[i].sub_part) continue;
      found.push_back({key, static_cast<uint32_t>(from + marked[i].at + 1)});
    }
    first = last + 1;
  }
}

// Whether the list leaves few enough records unasked for the late way: so
// few that, with as many again for listed keys of no record and repeated
// records, the sub-parts whose counts differ hold at most about half of
// limits.late_rereads records.
bool LateInRound(int64_t whole_records, const AskedSet& asked, const RoundLimits& limits) {
  if (limits.late_rereads == 0 || whole_records <= 0) return false;
  // Deleted records are never asked: the count a run last saw, when known.
  const auto records =
      std::min(asked.records_seen != 0 ? asked.records_seen : UINT64_MAX,
               static_cast<uint64_t>(whole_records));
  const uint64_t listed = asked.list_count + asked.appended.size() + (asked.last ? 1 : 0);
  const uint64_t unasked = records - std::min(records, listed);
  const uint64_t most = limits.late_unasked != 0
                            ? limits.late_unasked
                            : limits.late_rereads * kSubParts / records / 4;
  return unasked <= most;
}

// The draw late in a round (LateInRound). Each record's sub-part is written
// out in place of its key and number, with the sums of the records' keys by
// part. A part whose sums are the list's is all asked; in one that is not,
// the records are counted by sub-part from what was written out, those of
// the sub-parts whose counts differ from the list's are read again and
// joined with the list, and the rest of the part must then add up to the
// rest of its list (all of it is read again when no count differs).
// Nothing when more than limits.late_rereads records would be read again,
// or when the rest does not add up (a record edited meanwhile, or one part
// with both a new question and a listed key of no record), so that the
// usual scan decides.
std::optional<RoundDraw> ScanLate(int fd, int64_t whole_records, const AskedSet& asked,
                                  uint64_t seed, const RoundLimits& limits, int threads,
                                  Scanners& scanners, BlockWatcher* watcher,
                                  LeftToFinish& later) {
  // The list's sums are taken while the file is read.
  LateSums listed;
  WorkAside adder([&] { listed = ListedLateSums(asked); });

  // Closed in a thread of its own however this ends, as the scratch files of
  // the usual scan are.
  struct CloseLater {
    LeftToFinish& later;
    std::shared_ptr<SpoolFile> file = std::make_shared<SpoolFile>(0);
    ~CloseLater() {
      later.Leave([gone = std::move(file)]() mutable { gone.reset(); });
    }
  } close_later{later};
  SpoolFile& sub_part_file = *close_later.file;
  sub_part_file.Open();
  std::vector<RoundDraw> draws(static_cast<size_t>(threads));
  // Only the parts are added up while the file is read: a count for each of
  // 65535 sub-parts is a table of 256 KiB, and its look-ups would compete in
  // the processor's cache with the blocks read.
  std::vector<std::array<KeySum, kLateParts>> sums(static_cast<size_t>(threads));
  std::vector<std::vector<uint16_t>> pieces(static_cast<size_t>(threads));
  ScanInChunks(whole_records, threads, [&](int thread, int64_t from, int64_t to) {
    RoundDraw& draw = draws[static_cast<size_t>(thread)];
    std::array<KeySum, kLateParts>& mine = sums[static_cast<size_t>(thread)];
    std::vector<uint16_t>& piece = pieces[static_cast<size_t>(thread)];
    piece.assign(static_cast<size_t>(to - from), kNoRecord);
    QuestionScanner& scanner = ScannerOf(scanners, thread, fd, watcher);
    scanner.Scan(from, to, true, [&](std::span<const KeyedRecord> records) {
      FirstChoices first(asked);
      KeySum* const parts = mine.data();
      for (const KeyedRecord& record : records) {
        first.Consider(record, RecordPriority(seed, record.number));
        const size_t sub_part = SubPartOf(record.key);
        piece[static_cast<size_t>(record.number - 1 - from)] = static_cast<uint16_t>(sub_part);
        parts[sub_part / kSubPartsEach].Add(record.key);
      }
      first.OfferTo(draw);
    });
    if (const int error = WriteAllAt(sub_part_file.descriptor(),
                                     reinterpret_cast<const char*>(piece.data()),
                                     sizeof(uint16_t) * piece.size(),
                                     static_cast<int64_t>(sizeof(uint16_t)) * from);
        error != 0) {
      RaiseErrno(error);
    }
  });
  scanners.clear();
  pieces.clear();
  adder.Wait();
  LateSums records;
  for (const std::array<KeySum, kLateParts>& each : sums) {
    for (size_t p = 0; p < kLateParts; ++p) {
      records.parts[p].count += each[p].count;
      records.parts[p].mixed += each[p].mixed;
    }
  }
  sums.clear();

  // The parts whose records are all asked, told by their sums; the others'
  // records counted by sub-part, and the sub-parts to read again.
  constexpr int64_t kPiece = int64_t{1} << 17;  // entries of the scratch file
  const int64_t piece_count = (whole_records + kPiece - 1) / kPiece;
  auto read_piece = [&](int64_t piece) {
    const int64_t from = piece * kPiece;
    std::vector<uint16_t> sub_parts(static_cast<size_t>(std::min(kPiece, whole_records - from)));
    const size_t got = ReadAllAt(sub_part_file.descriptor(),
                                 reinterpret_cast<char*>(sub_parts.data()),
                                 sizeof(uint16_t) * sub_parts.size(),
                                 static_cast<int64_t>(sizeof(uint16_t)) * from);
    sub_parts.resize(got / sizeof(uint16_t));
    return sub_parts;
  };
  std::array<bool, kLateParts> joined{};
  bool any_joined = false;
  for (size_t p = 0; p < kLateParts; ++p) {
    if (records.parts[p].count == 0 || records.parts[p] == listed.parts[p]) {
      draws[0].asked += static_cast<int64_t>(records.parts[p].count);
    } else {
      joined[p] = any_joined = true;
    }
  }
  // The entries of the joined parts, kept by piece while they are counted,
  // so that the file need not be read again to find those of the sub-parts
  // to read again: as many as may be read again, shared among the threads,
  // or none when there are more.
  std::vector<std::vector<Marked>> joined_entries(static_cast<size_t>(piece_count));
  bool all_kept = true;
  if (any_joined) {
    // Each thread counts in a table of the joined parts' sub-parts alone:
    // late in a round a few parts, a few KB to clear and to keep in cache.
    constexpr uint16_t kNotJoined = 0xFFFF;
    // kNoRecord, a deleted record's entry, lies past the last part's
    // sub-parts, in that part's slots: passed over, or with the last part
    // joined every deleted record would be counted and kept.
    std::array<uint16_t, kLateParts> slot_of;
    slot_of.fill(kNotJoined);
    std::vector<size_t> joined_parts;
    for (size_t p = 0; p < kLateParts; ++p) {
      if (joined[p]) {
        slot_of[p] = static_cast<uint16_t>(joined_parts.size());
        joined_parts.push_back(p);
      }
    }
    // Late in a round a part or two, whose entries lie far apart: the others
    // are passed over 32 at a time.
    std::optional<FewEntries> few_parts{FewEntries{.parts = true}};
    for (const size_t p : joined_parts) {
      if (!few_parts->Add(static_cast<uint16_t>(p))) {
        few_parts.reset();
        break;
      }
    }
    // Each thread's own, a cache line apart: a count shared in a line goes
    // back and forth between the processors at every entry counted.
    struct alignas(64) Tally {
      std::vector<uint32_t> counts;  // of the joined parts' sub-parts
      size_t kept = 0;
      bool overflowed = false;
    };
    std::vector<Tally> tallies(static_cast<size_t>(threads));
    const size_t room = limits.late_rereads / static_cast<size_t>(threads);
    ShareOut(piece_count, threads, [&](int thread, int64_t piece) {
      Tally& mine = tallies[static_cast<size_t>(thread)];
      if (mine.counts.empty()) mine.counts.assign(joined_parts.size() * kSubPartsEach, 0);
      std::vector<Marked>& entries = joined_entries[static_cast<size_t>(piece)];
      const std::vector<uint16_t> sub_parts = read_piece(piece);
      VisitFew(sub_parts, few_parts, [&](size_t i) {
        const uint16_t sub_part = sub_parts[i];
        const uint16_t slot = slot_of[sub_part / kSubPartsEach];
        if (slot == kNotJoined || sub_part == kNoRecord) return;
        ++mine.counts[slot * kSubPartsEach + sub_part % kSubPartsEach];
        if (mine.overflowed) return;
        if (mine.kept == room) {
          mine.overflowed = true;
          return;
        }
        entries.push_back({static_cast<uint32_t>(i), sub_part});
        ++mine.kept;
      });
    });
    all_kept = std::none_of(tallies.begin(), tallies.end(),
                            [](const Tally& each) { return each.overflowed; });
    if (!all_kept) joined_entries.assign(static_cast<size_t>(piece_count), {});
    for (const Tally& each : tallies) {
      for (size_t i = 0; i < each.counts.size(); ++i) {
        const size_t sub = joined_parts[i / kSubPartsEach] * kSubPartsEach + i % kSubPartsEach;
        if (sub < kSubParts) records.counts[sub] += each.counts[i];
      }
    }
  }
  std::vector<char> reread(size_t{kNoRecord} + 1, 0);
  uint64_t wanted = 0;
  for (size_t p = 0; p < kLateParts; ++p) {
    if (!joined[p]) continue;
    const size_t first = p * kSubPartsEach;
    const size_t end = std::min(first + kSubPartsEach, kSubParts);
    bool any = false;
    for (size_t sub = first; sub < end; ++sub) {
      reread[sub] = records.counts[sub] != listed.counts[sub];
      any |= reread[sub] != 0;
    }
    if (!any) std::fill(reread.begin() + static_cast<int64_t>(first),
                        reread.begin() + static_cast<int64_t>(end), 1);
    for (size_t sub = first; sub < end; ++sub) wanted += reread[sub] ? records.counts[sub] : 0;
  }
  if (wanted > limits.late_rereads) return std::nullopt;

  // Their records read again, a piece of the scratch file at a time: from
  // the entries kept, or else from the file.
  std::vector<std::vector<RereadRecord>> found(static_cast<size_t>(threads));
  if (wanted > 0) {
    const std::optional<FewEntries> few =
        all_kept ? std::nullopt : FewSubPartsOf(reread);
    ShareOut(piece_count, threads, [&](int thread, int64_t piece) {
      std::vector<Marked> marked;
      if (all_kept) {
        for (const Marked& entry : joined_entries[static_cast<size_t>(piece)]) {
          if (reread[entry.sub_part]) marked.push_back(entry);
        }
      } else {
        MarkSubParts(read_piece(piece), reread, few, marked);
      }
      RereadMarked(fd, marked, piece * kPiece, found[static_cast<size_t>(thread)]);
    });
  }
  joined_entries.clear();
  std::vector<RereadRecord> again;
  again.reserve(static_cast<size_t>(wanted));
  for (std::vector<RereadRecord>& each : found) {
    again.insert(again.end(), each.begin(), each.end());
    each = {};
  }
  std::sort(again.begin(), again.end(),
            [](const RereadRecord& a, const RereadRecord& b) { return a.key < b.key; });

  // Each run of sub-parts read again is joined with the list's keys of its
  // range, both ascending: a record repeated meets its listed key once for
  // each. What a part's runs leave of its sums must be the same for the
  // records and the list.
  std::vector<char> adds_up(kLateParts, 1);
  ShareOut(static_cast<int64_t>(kLateParts), threads, [&](int thread, int64_t part) {
    const auto p = static_cast<size_t>(part);
    if (!joined[p]) return;
    RoundDraw& mine = draws[static_cast<size_t>(thread)];
    KeySum records_read, listed_read;
    const size_t end = std::min((p + 1) * kSubPartsEach, kSubParts);
    for (size_t sub = p * kSubPartsEach; sub < end; ++sub) {
      if (!reread[sub]) continue;
      const uint64_t low = SubPartLowestKey(sub);
      while (sub + 1 < end && reread[sub + 1]) ++sub;
      const uint64_t high = SubPartHighestKey(sub);
      auto record = std::lower_bound(
          again.begin(), again.end(), low,
          [](const RereadRecord& r, uint64_t key) { return r.key < key; });
      ListCursor cursor(asked, FirstListedFrom(asked, low), low, high);
      uint64_t key = 0;
      uint64_t previous = 0;
      for (;;) {
        const bool has_listed = cursor.Peek(key) && key <= high;
        const bool has_record = record != again.end() && record->key <= high;
        if (!has_listed && !has_record) break;
        if (has_listed && (!has_record || key < record->key)) {
          cursor.Pop();
          if (key >= low && (listed_read.count == 0 || key > previous)) {
            listed_read.Add(key);
            previous = key;
          }
          continue;
        }
        records_read.Add(record->key);
        if (has_listed && key == record->key) {
          ++mine.asked;
        } else {
          ++mine.unasked;
          const int64_t number = record->number;
          mine.unasked_choice.Offer(RecordPriority(seed, number), number, record->key,
                                    nullptr);
        }
        ++record;
      }
    }
    const KeySum& all_records = records.parts[p];
    const KeySum& all_listed = listed.parts[p];
    adds_up[p] = all_records.count - records_read.count == all_listed.count - listed_read.count &&
                 all_records.mixed - records_read.mixed == all_listed.mixed - listed_read.mixed;
    mine.asked += static_cast<int64_t>(all_records.count - records_read.count);
  });
  if (std::find(adds_up.begin(), adds_up.end(), 0) != adds_up.end()) return std::nullopt;
  for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
  return draws[0];
}

}  // namespace

AskedSet AskedOf(const RoundFile& file, bool has_last) {
  AskedSet asked;
  if (has_last) asked.last = file.round.last_key;
  asked.records_seen = file.round.records_seen;
  if (file.list_on_disk()) {
    asked.list_fd = file.list_file.get();
    asked.list_count = file.list_count;
    asked.list_offset = file.list_offset;
    asked.appended = file.appended;
  }
  return asked;
}

int ScanThreads(int64_t whole_records) {
  // The processors this run may use (taskset, a container's share), not
  // all the machine has.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int64_t processors =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return static_cast<int>(std::clamp<int64_t>(
      std::min({processors, kMaxScanThreads, whole_records / kRecordsPerThread}), 1,
      kMaxScanThreads));
}

void ScanInChunks(int64_t whole_records, int threads,
                  const std::function<void(int thread, int64_t from, int64_t to)>& scan) {
  const int64_t chunks = (whole_records + kChunkRecords - 1) / kChunkRecords;
  ShareOut(chunks, threads, [&](int thread, int64_t chunk) {
    const int64_t from = chunk * kChunkRecords;
    scan(thread, from, std::min(whole_records, from + kChunkRecords));
  });
}

ScratchParts::ScratchParts(size_t part_entries, int64_t expected_entries)
    : spill_(part_entries) {
  // A half more than the even share, as a thread may take more chunks than
  // the others; a list that needs more still grows.
  const auto runs = static_cast<size_t>(std::max<int64_t>(expected_entries, 0)) /
                    Parts::kParts / std::max<size_t>(part_entries, 1);
  spill_.ReserveRuns(runs + runs / 2 + 1);
}

void ScratchParts::Join(std::span<ScratchParts> parts, const AskedSet& asked,
                        uint64_t seed, size_t join_keys, int threads, RoundDraw& draw,
                        BlockWatcher* watcher) {
  threads = std::max(threads, 1);
  std::vector<RoundDraw> draws(static_cast<size_t>(threads));
  // First the parts whose records are all asked, told by their sums, which
  // need none of their entries: those still held are never written out.
  std::vector<uint64_t> first_listed(Parts::kParts, 0);
  std::vector<char> to_join(Parts::kParts, 0);
  ShareOut(static_cast<int64_t>(Parts::kParts), threads, [&](int thread, int64_t part) {
    const auto p = static_cast<size_t>(part);
    KeySum records;
    for (const ScratchParts& each : parts) {
      records.count += each.sums_[p].count;
      records.mixed += each.sums_[p].mixed;
    }
    if (records.count == 0) return;
    const uint64_t low = Parts::LowestKey(p);
    first_listed[p] = FirstListedFrom(asked, low);
    if (ListedKeySum(asked, first_listed[p], low, Parts::HighestKey(p)) == records) {
      draws[static_cast<size_t>(thread)].asked += static_cast<int64_t>(records.count);
    } else {
      to_join[p] = 1;
    }
  });
  for (ScratchParts& each : parts) {
    for (size_t p = 0; p < Parts::kParts; ++p) {
      if (to_join[p]) each.spill_.Flush(p);
    }
    each.spill_.ReleaseHeld();
  }
  if (watcher != nullptr) watcher->AllWatched();
  // The keys held at a time are shared out among the threads.
  join_keys = std::max<size_t>(join_keys / static_cast<size_t>(threads), 1);
  // Each part is joined by one thread, with the list's keys of its range.
  ShareOut(static_cast<int64_t>(Parts::kParts), threads, [&](int thread, int64_t part) {
    const auto p = static_cast<size_t>(part);
    if (!to_join[p]) return;
    RoundDraw& mine = draws[static_cast<size_t>(thread)];
    const uint64_t part_low = Parts::LowestKey(p);
    const uint64_t part_high = Parts::HighestKey(p);
    const uint64_t first = first_listed[p];
    ListCursor cursor(asked, first, part_low, part_high);
    std::vector<uint64_t> keys;
    keys.reserve(std::min<uint64_t>(join_keys, asked.list_count + asked.appended.size() + 1));
    // The part's asked keys, as many at a time as may be held; each lot
    // is joined with the records whose keys lie in its range.
    for (uint64_t low = part_low;;) {
      keys.clear();
      uint64_t key = 0;
      while (keys.size() < join_keys && cursor.Peek(key) && key <= part_high) {
        cursor.Pop();
        // A list changed by hand since it was checked may go back: a key
        // out of order is passed over rather than misplaced.
        if (key >= low && (keys.empty() || key > keys.back())) keys.push_back(key);
      }
      const bool more = keys.size() == join_keys && cursor.Peek(key) && key <= part_high;
      const uint64_t high = more ? keys.back() : part_high;
      // Two to four keys a bucket, as for a list held in memory: with four to
      // eight, a third of the look-ups would meet more keys than one look
      // compares, and search.
      const SortedKeys set(keys, low, high);
      for (const ScratchParts& each : parts) each.JoinPart(p, set, low, high, seed, mine);
      if (!more) break;
      low = high + 1;
    }
  });
  for (const RoundDraw& each : draws) draw.Merge(each);
}

void ScratchParts::JoinPart(size_t part, const SortedKeys& set, uint64_t low,
                            uint64_t high, uint64_t seed, RoundDraw& draw) const {
  if (spill_.PartEntries(part) == 0) return;
  std::vector<Entry> read(kReadEntries);
  // A lot narrower than its part (a long list, joined a lot at a time)
  // first gathers the entries of its range, without a branch on each, so
  // that the entries of the part's other lots cost next to nothing.
  const bool whole_part = low == Parts::LowestKey(part) && high == Parts::HighestKey(part);
  std::vector<Entry> gathered(whole_part ? 0 : kReadEntries);
  auto key_of = [](const Entry& entry) {
    return uint64_t{entry.key_high} << 32 | entry.key_low;
  };
  int64_t at = 0;
  while (size_t got = spill_.ReadItems(part, at, read)) {
    const Entry* entries = read.data();
    if (!whole_part) {
      size_t kept = 0;
      for (size_t i = 0; i < got; ++i) {
        const uint64_t key = key_of(read[i]);
        gathered[kept] = read[i];
        kept += key >= low && key <= high;
      }
      entries = gathered.data();
      got = kept;
    }
    // How far ahead of its look-up an entry's keys are fetched, as the scan
    // of a list held in memory does.
    constexpr size_t kPrefetchDistance = 16;
    for (size_t i = 0; i < got; ++i) {
      if (i + 2 * kPrefetchDistance < got) {
        set.PrefetchBucket(key_of(entries[i + 2 * kPrefetchDistance]));
      }
      if (i + kPrefetchDistance < got) set.PrefetchKeys(key_of(entries[i + kPrefetchDistance]));
      const Entry& entry = entries[i];
      const uint64_t key = key_of(entry);
      if (set.Contains(key)) {
        ++draw.asked;
        continue;
      }
      ++draw.unasked;
      const auto number = static_cast<int64_t>(entry.number);
      draw.unasked_choice.Offer(RecordPriority(seed, number), number, key, nullptr);
    }
  }
}

std::optional<RecordChoice> ProbeUnasked(int fd, int64_t whole_records,
                                         const AskedSet& asked, uint64_t seed,
                                         const RoundLimits& limits) {
  const uint64_t listed =
      asked.keys != nullptr ? asked.keys->size() : asked.list_count + asked.appended.size();
  const auto records = static_cast<uint64_t>(std::max<int64_t>(whole_records, 0));
  const auto wanted = static_cast<uint64_t>(std::max<int64_t>(limits.probe_records, 0));
  if (wanted == 0 || records == 0 || listed > records - records / 64) return std::nullopt;

  // The records whose priority lies below a bound that about `wanted` of
  // them do, the priorities being spread evenly: all of them, so that those
  // taken in order are the file's records of least priority.
  const uint64_t bound = records <= wanted ? UINT64_MAX : UINT64_MAX / records * wanted;
  struct Candidate {
    uint64_t priority;
    int64_t number;
    bool operator<(const Candidate& other) const {
      return priority != other.priority ? priority < other.priority : number < other.number;
    }
  };
  constexpr int64_t kNumbersAtATime = int64_t{1} << 20;
  const int64_t pieces = (whole_records + kNumbersAtATime - 1) / kNumbersAtATime;
  const int threads = static_cast<int>(std::min<int64_t>(
      limits.threads > 0 ? limits.threads : ScanThreads(whole_records), pieces));
  std::vector<std::vector<Candidate>> found(static_cast<size_t>(threads));
  ShareOut(pieces, threads,
           [&](int thread, int64_t piece) {
             std::vector<Candidate>& mine = found[static_cast<size_t>(thread)];
             const int64_t first = piece * kNumbersAtATime + 1;
             const int64_t last = std::min(whole_records, first + kNumbersAtATime - 1);
             for (int64_t number = first; number <= last; ++number) {
               const uint64_t priority = RecordPriority(seed, number);
               if (priority <= bound) mine.push_back({priority, number});
             }
           });
  std::vector<Candidate> candidates;
  for (const std::vector<Candidate>& each : found) {
    candidates.insert(candidates.end(), each.begin(), each.end());
  }
  found.clear();
  std::sort(candidates.begin(), candidates.end());

  auto asked_key = [&](uint64_t key) {
    if (asked.keys != nullptr) {
      return std::binary_search(asked.keys->begin(), asked.keys->end(), key);
    }
    return (asked.last && key == *asked.last) || ListedInFile(asked, key);
  };
  // Whole records not deleted that were asked, read to no end: that many in
  // a row, and the round is too far gone for more tries to be likely to
  // find one soon (a file with many deleted records can look far less
  // asked than it is), and the scan's late way finds the few left. With a
  // sixteenth of the records unasked, 1 probe in 60 gives up.
  constexpr int64_t kAskedInARow = 64;
  int64_t asked_read = 0;
  RecordChoice choice;
  for (const Candidate& candidate : candidates) {
    const int64_t offset = (candidate.number - 1) * kRecordSize;
    // A record cut off the file meanwhile is not there to choose, as the
    // scan, which ends at the last whole record, would find.
    constexpr auto kBytes = static_cast<size_t>(kRecordSize);
    if (ReadAllAt(fd, choice.bytes, kBytes, offset) != kBytes ||
        choice.bytes[0] == ' ') {
      continue;
    }
    const uint64_t key = QuestionKey(choice.bytes);
    if (asked_key(key)) {
      if (++asked_read == kAskedInARow) break;
      continue;
    }
    choice.number = candidate.number;
    choice.key = key;
    choice.priority = candidate.priority;
    choice.has_bytes = true;
    return choice;
  }
  return std::nullopt;
}

RoundDraw ScanRound(int fd, int64_t whole_records, const AskedSet& asked, uint64_t seed,
                    const RoundLimits& limits, LeftToFinish* later, BlockWatcher* watcher) {
  const int threads = limits.threads > 0 ? limits.threads : ScanThreads(whole_records);
  std::vector<RoundDraw> draws(static_cast<size_t>(threads));
  // One scanner, with its buffers, for each thread that reads.
  Scanners scanners(static_cast<size_t>(threads));
  auto scanner = [&](int thread) -> QuestionScanner& {
    return ScannerOf(scanners, thread, fd, watcher);
  };

  if (asked.keys != nullptr && asked.keys->empty() && !asked.last) {
    // Nothing asked and no last question: every record is unasked and no key
    // is compared, so only the chosen records are hashed, at the end.
    ScanInChunks(whole_records, threads, [&](int thread, int64_t from, int64_t to) {
      RoundDraw& draw = draws[static_cast<size_t>(thread)];
      scanner(thread).Scan(from, to, false, [&](std::span<const KeyedRecord> records) {
        for (const KeyedRecord& record : records) {
          const uint64_t priority = RecordPriority(seed, record.number);
          draw.not_last.Offer(priority, record.number, 0, record.bytes);
        }
        draw.unasked += static_cast<int64_t>(records.size());
      });
    });
    for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
    RoundDraw& draw = draws[0];
    if (draw.not_last.number != 0) draw.not_last.key = QuestionKey(draw.not_last.bytes);
    draw.unasked_choice = draw.not_last;
    return draw;
  }

  if (asked.keys != nullptr) {
    const SortedKeys set(*asked.keys);
    ScanInChunks(whole_records, threads, [&](int thread, int64_t from, int64_t to) {
      RoundDraw& draw = draws[static_cast<size_t>(thread)];
      // How far ahead of its look-up a record's keys are fetched.
      constexpr size_t kPrefetchDistance = 16;
      scanner(thread).Scan(from, to, true, [&](std::span<const KeyedRecord> records) {
        int64_t unasked = 0;
        FirstChoices first(asked);
        for (size_t i = 0; i < records.size(); ++i) {
          if (i + 2 * kPrefetchDistance < records.size()) {
            set.PrefetchBucket(records[i + 2 * kPrefetchDistance].key);
          }
          if (i + kPrefetchDistance < records.size()) {
            set.PrefetchKeys(records[i + kPrefetchDistance].key);
          }
          const KeyedRecord& record = records[i];
          const uint64_t priority = RecordPriority(seed, record.number);
          first.Consider(record, priority);
          if (set.Contains(record.key)) continue;
          ++unasked;
          draw.unasked_choice.Offer(priority, record.number, record.key, record.bytes);
        }
        first.OfferTo(draw);
        draw.unasked += unasked;
        draw.asked += static_cast<int64_t>(records.size()) - unasked;
      });
    });
    for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
    return draws[0];
  }

  // Scratch files close in threads of their own, waited for here when no
  // caller waits: closing a large one takes a while, as its pages are freed.
  LeftToFinish here;
  LeftToFinish& closing = later != nullptr ? *later : here;
  if (LateInRound(whole_records, asked, limits)) {
    if (std::optional<RoundDraw> draw = ScanLate(fd, whole_records, asked, seed, limits,
                                                 threads, scanners, watcher, closing)) {
      return *draw;
    }
    // The watcher has seen the file once.
    scanners.assign(static_cast<size_t>(threads), std::nullopt);
    watcher = nullptr;
  }

  // Each thread writes parts of its own, which hold limits.part_entries
  // records each before they are written out.
  std::vector<ScratchParts> parts;
  parts.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    parts.emplace_back(limits.part_entries, whole_records / threads);
  }
  ScanInChunks(whole_records, threads, [&](int thread, int64_t from, int64_t to) {
    RoundDraw& draw = draws[static_cast<size_t>(thread)];
    ScratchParts& mine = parts[static_cast<size_t>(thread)];
    scanner(thread).Scan(from, to, true, [&](std::span<const KeyedRecord> records) {
      FirstChoices first(asked);
      for (const KeyedRecord& record : records) {
        first.Consider(record, RecordPriority(seed, record.number));
        mine.Add(record.key, record.number);
      }
      first.OfferTo(draw);
    });
  });
  for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
  scanners.clear();  // their buffers make room for the join's
  ScratchParts::Join(parts, asked, seed, limits.join_keys, threads, draws[0], watcher);
  for (ScratchParts& each : parts) {
    auto gone = std::make_shared<ScratchParts>(std::move(each));
    closing.Leave([gone]() mutable { gone.reset(); });
  }
  return draws[0];
}

}  // namespace quizday
