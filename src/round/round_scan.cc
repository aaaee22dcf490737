#include "round/round_scan.h"

#include <sched.h>

#include <algorithm>
#include <memory>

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
// listed key of index `first`, the last key put in its place when it lies
// from `low` to `high` (the keys one part of the join needs).
class ListCursor {
 public:
  ListCursor(const AskedSet& asked, uint64_t first, uint64_t low, uint64_t high)
      : asked_(asked),
        last_left_(asked.last.has_value() && *asked.last >= low && *asked.last <= high),
        piece_(kListPiece),
        next_(first) {}

  // The next key, if any is left.
  bool Peek(uint64_t& key) {
    const bool listed = PeekListed();
    if (last_left_ && (!listed || *asked_.last <= piece_[at_])) {
      key = *asked_.last;
      return true;
    }
    if (listed) key = piece_[at_];
    return listed;
  }
  void Pop() {
    const bool listed = PeekListed();
    if (last_left_ && (!listed || *asked_.last <= piece_[at_])) {
      last_left_ = false;
      if (listed && *asked_.last == piece_[at_]) ++at_;  // one key, not two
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
  bool last_left_;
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
// over the keys out of their order.
uint64_t FirstListedFrom(const AskedSet& asked, uint64_t key) {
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
      high = from;
      high_key = window[0];
    } else if (key > window[got - 1]) {
      low = from + got;
      low_key = window[got - 1];
    } else {
      return from + static_cast<uint64_t>(std::lower_bound(window, window + got, key) - window);
    }
  }
  return low;
}

// Whether `key` is listed in the round file.
bool ListedInFile(const AskedSet& asked, uint64_t key) {
  const uint64_t at = FirstListedFrom(asked, key);
  uint64_t there = 0;
  return at < asked.list_count &&
         ReadListedKeys(asked.list_fd, asked.list_offset, &there, 1, at) == 1 && there == key;
}

}  // namespace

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
                        uint64_t seed, size_t join_keys, int threads, RoundDraw& draw) {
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
    keys.reserve(std::min<uint64_t>(join_keys, asked.list_count + 1));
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
  const uint64_t listed = asked.keys != nullptr ? asked.keys->size() : asked.list_count;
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
  // asked than it is).
  constexpr int64_t kAskedInARow = 256;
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

ScratchParts::KeySum ScratchParts::ListedKeySum(const AskedSet& asked, uint64_t first,
                                                uint64_t low, uint64_t high) {
  // The keys the join's lots take: each one above the one before, from `low`
  // to `high`.
  KeySum sum;
  ListCursor cursor(asked, first, low, high);
  uint64_t key = 0;
  uint64_t previous = 0;
  while (cursor.Peek(key) && key <= high) {
    cursor.Pop();
    if (key >= low && (sum.count == 0 || key > previous)) {
      ++sum.count;
      sum.mixed += MixKey(key);
      previous = key;
    }
  }
  return sum;
}

RoundDraw ScanRound(int fd, int64_t whole_records, const AskedSet& asked, uint64_t seed,
                    const RoundLimits& limits, LeftToFinish* later) {
  const int threads = limits.threads > 0 ? limits.threads : ScanThreads(whole_records);
  std::vector<RoundDraw> draws(static_cast<size_t>(threads));
  // One scanner, with its buffers, for each thread that reads.
  std::vector<std::optional<QuestionScanner>> scanners(static_cast<size_t>(threads));
  auto scanner = [&](int thread) -> QuestionScanner& {
    std::optional<QuestionScanner>& mine = scanners[static_cast<size_t>(thread)];
    if (!mine) mine.emplace(fd);
    return *mine;
  };
  // Which choice of a new round's first question a record is offered to.
  auto offer_first = [&](RoundDraw& draw, const KeyedRecord& record, uint64_t priority) {
    RecordChoice& choice = asked.last && record.key == *asked.last ? draw.last : draw.not_last;
    choice.Offer(priority, record.number, record.key, record.bytes);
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
        for (size_t i = 0; i < records.size(); ++i) {
          if (i + 2 * kPrefetchDistance < records.size()) {
            set.PrefetchBucket(records[i + 2 * kPrefetchDistance].key);
          }
          if (i + kPrefetchDistance < records.size()) {
            set.PrefetchKeys(records[i + kPrefetchDistance].key);
          }
          const KeyedRecord& record = records[i];
          const uint64_t priority = RecordPriority(seed, record.number);
          offer_first(draw, record, priority);
          if (set.Contains(record.key)) continue;
          ++unasked;
          draw.unasked_choice.Offer(priority, record.number, record.key, record.bytes);
        }
        draw.unasked += unasked;
        draw.asked += static_cast<int64_t>(records.size()) - unasked;
      });
    });
    for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
    return draws[0];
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
      for (const KeyedRecord& record : records) {
        offer_first(draw, record, RecordPriority(seed, record.number));
        mine.Add(record.key, record.number);
      }
    });
  });
  for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
  scanners.clear();  // their buffers make room for the join's
  ScratchParts::Join(parts, asked, seed, limits.join_keys, threads, draws[0]);
  // Closing a large scratch file takes a while, as its pages are freed: each
  // closes in a thread of its own, waited for here when no caller waits.
  LeftToFinish here;
  for (ScratchParts& each : parts) {
    auto gone = std::make_shared<ScratchParts>(std::move(each));
    (later != nullptr ? *later : here).Leave([gone]() mutable { gone.reset(); });
  }
  return draws[0];
}

}  // namespace quizday
