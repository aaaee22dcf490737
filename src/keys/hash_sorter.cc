#include "keys/hash_sorter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <atomic>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>


namespace quizday {
namespace {

using Entry = HashSorter::Entry;

bool Before(const Entry& a, const Entry& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.first_record < b.first_record;
}

void InsertionSort(Entry* begin, Entry* end) {
  for (Entry* i = begin + 1; i < end; ++i) {
    const Entry e = *i;
    Entry* j = i;
    for (; j > begin && Before(e, *(j - 1)); --j) *j = *(j - 1);
    *j = e;
  }
}

// The system's temporary folder, for the parts: CHECK makes nothing in the
// board's folder.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Entries read back from a part at a time.
constexpr size_t kReadEntries = 4096;

}  // namespace

namespace {

// Buckets up to this size are finished through a scratch array (up to 1 MiB
// of it, and only for hashes bunched in one bucket); larger ones in place.
constexpr size_t kScratchEntries = size_t{1} << 16;

// A bucket whose hashes agree above bit `shift`: two stable counting passes
// over bits shift-16 to shift-1, through `scratch` and back, then the few
// entries that agree on those bits too put in full order.
void FinishBucket(Entry* begin, Entry* end, int shift, std::vector<Entry>& scratch) {
  const auto n = static_cast<size_t>(end - begin);
  if (scratch.size() < n) scratch.resize(n);
  Entry* other = scratch.data();
  const int low = shift - 16, high = shift - 8;
  std::array<uint32_t, 256> low_at{}, high_at{};
  for (const Entry* e = begin; e < end; ++e) {
    ++low_at[(e->hash >> low) & 0xFF];
    ++high_at[(e->hash >> high) & 0xFF];
  }
  uint32_t low_sum = 0, high_sum = 0;
  for (size_t d = 0; d < 256; ++d) {
    low_sum += std::exchange(low_at[d], low_sum);
    high_sum += std::exchange(high_at[d], high_sum);
  }
  for (const Entry* e = begin; e < end; ++e) other[low_at[(e->hash >> low) & 0xFF]++] = *e;
  for (const Entry* e = other; e < other + n; ++e) begin[high_at[(e->hash >> high) & 0xFF]++] = *e;
  for (Entry* from = begin; from < end;) {
    const uint64_t top = from->hash >> low;
    Entry* to = from + 1;
    while (to < end && to->hash >> low == top) ++to;
    if (to - from > 32) {
      std::sort(from, to, Before);
    } else if (to - from > 1) {
      InsertionSort(from, to);
    }
    from = to;
  }
}

// Bounds of the 256 buckets of entries by the hash's byte at `shift`.
using Bounds = std::array<size_t, 257>;

// In place by one byte of the hash: 256 buckets, whose write positions stay
// in the cache.
Bounds Partition(Entry* begin, Entry* end, int shift) {
  auto digit = [shift](const Entry& e) { return static_cast<size_t>((e.hash >> shift) & 0xFF); };
  Bounds bound{};
  for (const Entry* e = begin; e < end; ++e) ++bound[digit(*e) + 1];
  for (size_t d = 0; d < 256; ++d) bound[d + 1] += bound[d];
  std::array<size_t, 256> next;
  std::copy(bound.begin(), bound.end() - 1, next.begin());
  for (size_t d = 0; d < 256; ++d) {
    while (next[d] < bound[d + 1]) {
      Entry e = begin[next[d]];
      size_t to = digit(e);
      while (to != d) {
        // Each bucket's write position moves forward: its next lines are
        // asked for ahead, as the swaps wait on each load in turn.
        __builtin_prefetch(begin + next[to] + 16, 1);
        std::swap(e, begin[next[to]++]);
        to = digit(e);
      }
      begin[next[d]++] = e;
    }
  }
  return bound;
}

void RadixSort(Entry* begin, Entry* end, int shift, std::vector<Entry>& scratch);

// A bucket whose hashes agree above bit `shift`: by the next two bytes
// through a small scratch array (in place by the next byte when large), and
// small ones by insertion.
void SortBucket(Entry* from, Entry* to, int shift, std::vector<Entry>& scratch) {
  const auto size = static_cast<size_t>(to - from);
  if (size <= 32) {
    InsertionSort(from, to);
  } else if (size <= kScratchEntries && shift >= 16) {
    FinishBucket(from, to, shift, scratch);
  } else {
    RadixSort(from, to, shift - 8, scratch);
  }
}

// From the top byte of the hash down. The hashes are spread evenly, so the
// top byte usually leaves buckets that fit in the cache.
void RadixSort(Entry* begin, Entry* end, int shift, std::vector<Entry>& scratch) {
  const auto n = static_cast<size_t>(end - begin);
  if (n <= 32 || shift < 16) {
    if (n > 32) {
      std::sort(begin, end, Before);
    } else {
      InsertionSort(begin, end);
    }
    return;
  }
  const Bounds bound = Partition(begin, end, shift);
  for (size_t d = 0; d < 256; ++d) SortBucket(begin + bound[d], begin + bound[d + 1], shift, scratch);
}

// Runs `task(thread, 0)` to `task(thread, count - 1)` on up to `threads`
// threads (numbered from 0, this one among them), each taking the next from
// a shared counter; a failure of any is raised here once all have ended.
void InThreads(size_t count, int threads, const std::function<void(int, size_t)>& task) {
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&](int thread) {
    try {
      for (size_t i; (i = next.fetch_add(1)) < count;) task(thread, i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads && static_cast<size_t>(t) < count; ++t) {
    try {
      helpers.emplace_back(work, t);
    } catch (const std::system_error&) {
      break;  // fewer threads: this one does the rest
    }
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void SortEntries(std::vector<Entry>& entries, int threads) {
  Entry* const begin = entries.data();
  if (threads <= 1 || entries.size() < 4096) {
    std::vector<Entry> scratch;
    RadixSort(begin, begin + entries.size(), 56, scratch);
    return;
  }
  // The top byte's buckets, each sorted by the next thread free.
  const Bounds bound = Partition(begin, begin + entries.size(), 56);
  std::vector<std::vector<Entry>> scratch(static_cast<size_t>(threads));
  InThreads(256, threads, [&](int thread, size_t d) {
    SortBucket(begin + bound[d], begin + bound[d + 1], 56, scratch[static_cast<size_t>(thread)]);
  });
}

HashSorter::HashSorter(size_t expected, size_t buffer_entries)
    : capacity_(std::max<size_t>(buffer_entries, 2)) {
  // Reserved, not touched: the pages come as entries are written.
  buffer_.reserve(std::min(expected, capacity_));
}

void HashSorter::Add(uint64_t hash, uint64_t first_record, uint32_t count) {
  if (!complete() || count == 0) return;
  if (last_ && last_->hash == hash &&
      uint64_t{last_->first_record} + last_->count == first_record &&
      uint64_t{last_->count} + count <= UINT32_MAX) {
    last_->count += count;
    return;
  }
  if (last_ && !Keep(*last_)) {
    last_.reset();
    return;
  }
  last_ = Entry{hash, static_cast<uint32_t>(std::min<uint64_t>(first_record, UINT32_MAX)),
                count};
}

bool HashSorter::Keep(const Entry& entry) {
  if (buffer_.size() == capacity_ && !Spill()) return false;
  buffer_.push_back(entry);
  ++entries_;
  return true;
}

// The buffer's entries go to the parts, put in order of their parts first
// so that each part's are written in one piece; the buffer is then empty.
bool HashSorter::Spill() {
  if (!parts_) {
    try {
      parts_.emplace(1, TemporaryFolder());
      parts_->OpenAll();
    } catch (const QuizdayError& error) {
      // The buffer's entries still take part, sorted in memory.
      parts_.reset();
      Fail("no work file in the temporary folder", error);
      return false;
    }
  }
  using Parts = SpillParts<Entry>;
  static_assert(Parts::kPartBits <= 8, "a part is whole buckets of the top byte");
  constexpr size_t kBucketsPerPart = size_t{256} / Parts::kParts;
  const Bounds bound = Partition(buffer_.data(), buffer_.data() + buffer_.size(), 56);
  size_t written = 0;
  try {
    for (size_t p = 0; p < Parts::kParts; ++p) {
      const size_t end = bound[(p + 1) * kBucketsPerPart];
      parts_->AppendRun(p, buffer_.data() + written, end - written);
      written = end;
    }
  } catch (const QuizdayError& error) {
    Fail("the work file could not be written", error);
    entries_ -= buffer_.size() - written;
    std::vector<Entry>().swap(buffer_);
    return false;
  }
  buffer_.clear();
  return true;
}

void HashSorter::Fail(const char* what, const QuizdayError& error) {
  problem_ = std::string(what) + ": " + ErrorMessage(error.number);
}

// The entries of part `part` of every sorter's parts whose hashes lie from
// `low` to `high`, in order: held whole when they fit the buffer's room, else
// halved and each half taken in turn; a single hash is held whole however
// many entries it has.
void HashSorter::TakeRange(std::span<HashSorter* const> sorters, size_t part, uint64_t low,
                           uint64_t high, int64_t count, const std::function<void(const Entry&)>& take) {
  std::vector<Entry> piece(kReadEntries);
  auto each_in_range = [&](auto&& visit) {
    for (HashSorter* sorter : sorters) {
      if (!sorter->parts_) continue;
      int64_t at = 0;
      while (const size_t got = sorter->parts_->ReadItems(part, at, piece)) {
        for (size_t i = 0; i < got; ++i) {
          if (piece[i].hash >= low && piece[i].hash <= high) visit(piece[i]);
        }
      }
    }
  };
  if (static_cast<uint64_t>(count) <= sorters.front()->capacity_ || low == high) {
    std::vector<Entry> held;
    held.reserve(static_cast<size_t>(count));
    each_in_range([&](const Entry& e) { held.push_back(e); });
    SortEntries(held);
    for (const Entry& e : held) take(e);
    return;
  }
  const uint64_t middle = low + (high - low) / 2;
  int64_t lower = 0;
  each_in_range([&](const Entry& e) { lower += e.hash <= middle; });
  TakeRange(sorters, part, low, middle, lower, take);
  TakeRange(sorters, part, middle + 1, high, count - lower, take);
}

void HashSorter::FinishRepeated(const std::function<void(const Entry&)>& each, int threads) {
  HashSorter* const self = this;
  FinishRepeated(std::span<HashSorter* const>(&self, 1), each, threads);
}

void HashSorter::FinishRepeated(std::span<HashSorter* const> sorters,
                                const std::function<void(const Entry&)>& each, int threads) {
  threads = std::max(threads, 1);
  // An entry is held back until the next one shows whether its hash goes on.
  Entry held{};
  bool holding = false, held_repeated = false;
  auto take = [&](const Entry& e) {
    const bool same = holding && e.hash == held.hash;
    if (holding && (held_repeated || same || held.count > 1)) each(held);
    held_repeated = same;
    held = e;
    holding = true;
  };
  bool spilled = false;
  for (HashSorter* sorter : sorters) {
    if (sorter->last_) {
      sorter->Keep(*sorter->last_);
      sorter->last_.reset();
    }
    spilled = spilled || sorter->parts_.has_value();
  }
  if (!spilled) {
    // Each buffer sorted, then all taken together in order.
    if (sorters.size() == 1) {
      SortEntries(sorters.front()->buffer_, threads);
    } else {
      InThreads(sorters.size(), threads,
                [&](int, size_t i) { SortEntries(sorters[i]->buffer_); });
    }
    std::vector<std::pair<const Entry*, const Entry*>> rest;
    for (HashSorter* sorter : sorters) {
      if (!sorter->buffer_.empty()) {
        rest.emplace_back(sorter->buffer_.data(), sorter->buffer_.data() + sorter->buffer_.size());
      }
    }
    while (!rest.empty()) {
      size_t lowest = 0;
      for (size_t i = 1; i < rest.size(); ++i) {
        if (Before(*rest[i].first, *rest[lowest].first)) lowest = i;
      }
      take(*rest[lowest].first);
      if (++rest[lowest].first == rest[lowest].second) rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(lowest));
    }
  } else {
    // Everything to the parts, and the buffers' memory freed for theirs.
    InThreads(sorters.size(), threads, [&](int, size_t i) {
      HashSorter& sorter = *sorters[i];
      if (sorter.complete() && !sorter.buffer_.empty()) sorter.Spill();
      std::vector<Entry>().swap(sorter.buffer_);
    });
    FinishParts(sorters, take, threads);
  }
  for (HashSorter* sorter : sorters) {
    std::vector<Entry>().swap(sorter->buffer_);
    sorter->parts_.reset();
  }
  if (holding && (held_repeated || held.count > 1)) each(held);
}

// The parts in order, each the same part of every sorter: read and sorted
// by up to `threads` threads at once, a part a thread, and taken in order by
// whichever thread finishes the next to take, while the others go on. No
// more entries than the buffers' room are held at once; a part larger than
// that alone makes every part be taken in turn, in ranges of that size.
void HashSorter::FinishParts(std::span<HashSorter* const> sorters,
                             const std::function<void(const Entry&)>& take, int threads) {
  using Parts = SpillParts<Entry>;
  const uint64_t room = sorters.front()->capacity_ * sorters.size();
  std::array<uint64_t, Parts::kParts> counts{};
  for (size_t p = 0; p < Parts::kParts; ++p) {
    for (HashSorter* sorter : sorters) {
      if (sorter->parts_) counts[p] += static_cast<uint64_t>(sorter->parts_->PartEntries(p));
    }
  }
  if (*std::max_element(counts.begin(), counts.end()) > room) {
    for (size_t p = 0; p < Parts::kParts; ++p) {
      if (counts[p] > 0) {
        TakeRange(sorters, p, Parts::LowestKey(p), Parts::HighestKey(p),
                  static_cast<int64_t>(counts[p]), take);
      }
    }
    return;
  }

  struct Sorted {
    std::vector<Entry> entries;
    bool ready = false;
  };
  std::array<Sorted, Parts::kParts> sorted;
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;       // the next part to sort
  size_t taken = 0;      // parts taken so far
  bool taking = false;   // a thread is taking parts
  uint64_t held = 0;     // entries of the parts sorted or being sorted, not taken
  bool failed = false;
  std::vector<std::vector<Entry>> scratch(static_cast<size_t>(std::max(threads, 1)));
  InThreads(scratch.size(), threads, [&](int thread, size_t) {
      std::unique_lock<std::mutex> lock(mutex);
      try {
        for (;;) {
          // The next part once there is room for it (always for the part to
          // take next, so that the taking goes on).
          changed.wait(lock, [&] {
            return failed || next == Parts::kParts || next == taken ||
                   held + counts[next] <= room;
          });
          if (failed || next == Parts::kParts) return;
          const size_t p = next++;
          held += counts[p];
          lock.unlock();
          std::vector<Entry>& entries = sorted[p].entries;
          entries.resize(counts[p]);
          size_t got = 0;
          for (HashSorter* sorter : sorters) {
            if (!sorter->parts_) continue;
            int64_t at = 0;
            const auto want = static_cast<size_t>(sorter->parts_->PartEntries(p));
            got += sorter->parts_->ReadItems(p, at, std::span<Entry>(entries).subspan(got, want));
          }
          entries.resize(got);  // less when a file was cut short
          SortBucket(entries.data(), entries.data() + entries.size(), 64 - Parts::kPartBits,
                     scratch[static_cast<size_t>(thread)]);
          lock.lock();
          sorted[p].ready = true;
          if (taking) continue;
          // This thread takes the parts ready in order, the lock let go
          // meanwhile so that the others can go on sorting.
          taking = true;
          while (taken < Parts::kParts && sorted[taken].ready) {
            lock.unlock();
            for (const Entry& e : sorted[taken].entries) take(e);
            std::vector<Entry>().swap(sorted[taken].entries);
            lock.lock();
            held -= counts[taken];
            ++taken;
            changed.notify_all();
          }
          taking = false;
        }
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        failed = true;
        changed.notify_all();
        throw;
      }
  });
}

}  // namespace quizday
