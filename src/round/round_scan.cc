#include "round/round_scan.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace quizday {
namespace {

constexpr size_t kListPiece = 8192;   // keys read from the round file at a time
constexpr size_t kReadEntries = 4096;  // entries read from a part at a time
// Records each thread reads at the least: 64 blocks (16 MiB), which take far
// longer to read than a thread and its buffers take to start.
constexpr int64_t kRecordsPerThread = 64 * kScanRecords;
constexpr int64_t kMaxScanThreads = 4;

// The asked keys of a set kept in its round file, front to back, the last
// key put in its place.
class ListCursor {
 public:
  explicit ListCursor(const AskedSet& asked)
      : asked_(asked), last_left_(asked.last.has_value()), piece_(kListPiece) {}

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

void ScanInRanges(int64_t whole_records, int threads,
                  const std::function<void(int thread, int64_t from, int64_t to)>& scan) {
  threads = std::max(threads, 1);
  // Whole blocks per range, the last range taking what is left.
  const int64_t blocks = (whole_records + kScanRecords - 1) / kScanRecords;
  const int64_t per_range = (blocks + threads - 1) / threads * kScanRecords;
  std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
  auto run = [&](int thread) {
    try {
      const int64_t from = std::min(whole_records, thread * per_range);
      scan(thread, from, std::min(whole_records, from + per_range));
    } catch (...) {
      failures[static_cast<size_t>(thread)] = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  std::vector<int> here;  // ranges no thread could be started for
  for (int thread = 1; thread < threads; ++thread) {
    try {
      started.emplace_back(run, thread);
    } catch (const std::system_error&) {
      here.push_back(thread);
    }
  }
  run(0);
  for (int thread : here) run(thread);
  for (std::thread& t : started) t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

ScratchParts::ScratchParts(size_t part_entries) : spill_(part_entries) {}

void ScratchParts::Join(std::span<ScratchParts> parts, const AskedSet& asked,
                        uint64_t seed, size_t join_keys, RoundDraw& draw) {
  for (ScratchParts& each : parts) each.spill_.FlushAll();
  join_keys = std::max<size_t>(join_keys, 1);
  ListCursor cursor(asked);
  std::vector<uint64_t> keys;
  keys.reserve(std::min<uint64_t>(join_keys, asked.list_count + 1));
  for (size_t p = 0; p < Parts::kParts; ++p) {
    const uint64_t part_low = Parts::LowestKey(p);
    const uint64_t part_high = Parts::HighestKey(p);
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
      const SortedKeys set(keys, low, high);
      for (const ScratchParts& each : parts) each.JoinPart(p, set, low, high, seed, draw);
      if (!more) break;
      low = high + 1;
    }
  }
}

void ScratchParts::JoinPart(size_t part, const SortedKeys& set, uint64_t low,
                            uint64_t high, uint64_t seed, RoundDraw& draw) const {
  if (spill_.PartEntries(part) == 0) return;
  std::vector<Entry> entries(kReadEntries);
  int64_t at = 0;
  while (const size_t got = spill_.ReadItems(part, at, entries)) {
    for (size_t i = 0; i < got; ++i) {
      const Entry& entry = entries[i];
      const uint64_t key = uint64_t{entry.key_high} << 32 | entry.key_low;
      if (key < low || key > high) continue;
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

RoundDraw ScanRound(int fd, int64_t whole_records, const AskedSet& asked, uint64_t seed,
                    const RoundLimits& limits) {
  const int threads = limits.threads > 0 ? limits.threads : ScanThreads(whole_records);
  std::vector<RoundDraw> draws(static_cast<size_t>(threads));
  // Which choice of a new round's first question a record is offered to.
  auto offer_first = [&](RoundDraw& draw, const KeyedRecord& record, uint64_t priority) {
    RecordChoice& choice = asked.last && record.key == *asked.last ? draw.last : draw.not_last;
    choice.Offer(priority, record.number, record.key, record.bytes);
  };

  if (asked.keys != nullptr) {
    const SortedKeys set(*asked.keys);
    ScanInRanges(whole_records, threads, [&](int thread, int64_t from, int64_t to) {
      RoundDraw& draw = draws[static_cast<size_t>(thread)];
      // How far ahead of its look-up a record's keys are fetched.
      constexpr size_t kPrefetchDistance = 16;
      ScanQuestions(fd, from, to, [&](std::span<const KeyedRecord> records) {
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

  // Each thread's parts hold about 750 KB before they are written out: two
  // threads at the most, unless told, keep a run of any size within 8 MB.
  const int writing_threads = limits.threads > 0 ? threads : std::min(threads, 2);
  std::vector<ScratchParts> parts;
  parts.reserve(static_cast<size_t>(writing_threads));
  for (int t = 0; t < writing_threads; ++t) parts.emplace_back(limits.part_entries);
  ScanInRanges(whole_records, writing_threads, [&](int thread, int64_t from, int64_t to) {
    RoundDraw& draw = draws[static_cast<size_t>(thread)];
    ScratchParts& mine = parts[static_cast<size_t>(thread)];
    ScanQuestions(fd, from, to, [&](std::span<const KeyedRecord> records) {
      for (const KeyedRecord& record : records) {
        offer_first(draw, record, RecordPriority(seed, record.number));
        mine.Add(record.key, record.number);
      }
    });
  });
  for (size_t t = 1; t < draws.size(); ++t) draws[0].Merge(draws[t]);
  ScratchParts::Join(parts, asked, seed, limits.join_keys, draws[0]);
  return draws[0];
}


}  // namespace quizday
