#include "keys/hash_sorter.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "keys/share_out.h"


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

}  // namespace

void SortEntries(std::vector<Entry>& entries) {
  std::vector<Entry> scratch;
  RadixSort(entries.data(), entries.data() + entries.size(), 56, scratch);
}

HashSorter::HashSorter(size_t buffer_entries)
    : capacity_(std::max(buffer_entries, kParts)) {
  parts_.emplace(capacity_ / kParts, TemporaryFolder());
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
  // The entry stays in memory even when its part cannot be written out.
  ++entries_;
  try {
    parts_->Add(entry.hash, entry);
  } catch (const QuizdayError& error) {
    Fail(error);
    return false;
  }
  return true;
}

void HashSorter::Fail(const QuizdayError& error) {
  problem_ = "no work file could be written in the temporary folder: " + ErrorMessage(error.number);
}

namespace {

// Entries in pages of their own, given back to the system as soon as they
// are freed, not kept by the heap.
class EntryPages {
 public:
  explicit EntryPages(size_t count) : count_(count) {
    if (count == 0) return;
    void* area = mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    entries_ = static_cast<Entry*>(area);
  }
  ~EntryPages() {
    if (entries_ != nullptr) munmap(entries_, Bytes());
  }
  EntryPages(const EntryPages&) = delete;
  EntryPages& operator=(const EntryPages&) = delete;
  std::span<Entry> span() const { return {entries_, count_}; }

 private:
  size_t Bytes() const { return count_ * sizeof(Entry); }
  Entry* entries_ = nullptr;
  size_t count_ = 0;
};

// A sorted run of whole hashes (no hash goes on past either end) cut down
// in place to the entries whose hash more than one record has; how many.
size_t KeepRepeated(std::span<Entry> sorted) {
  size_t kept = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const uint64_t hash = sorted[i].hash;
    if (sorted[i].count > 1 || (i > 0 && sorted[i - 1].hash == hash) ||
        (i + 1 < sorted.size() && sorted[i + 1].hash == hash)) {
      sorted[kept++] = sorted[i];
    }
  }
  return kept;
}

}  // namespace

// The entries of part `part` of every sorter's parts whose hashes lie from
// `low` to `high`, in order: held whole when they fit the buffers' room,
// else halved and each half taken in turn; a single hash is held whole
// however many entries it has.
void HashSorter::TakeRange(std::span<HashSorter* const> sorters, size_t part, uint64_t low,
                           uint64_t high, int64_t count,
                           const std::function<void(const Entry&)>& each) {
  std::vector<Entry> piece(kReadEntries);
  auto each_in_range = [&](auto&& visit) {
    for (HashSorter* sorter : sorters) {
      int64_t at = 0;
      while (const size_t got = sorter->parts_->ReadItems(part, at, piece)) {
        for (size_t i = 0; i < got; ++i) {
          if (piece[i].hash >= low && piece[i].hash <= high) visit(piece[i]);
        }
      }
      // Those still in memory: a sorter whose file failed keeps them there.
      for (const Entry& e : sorter->parts_->Held(part)) {
        if (e.hash >= low && e.hash <= high) visit(e);
      }
    }
  };
  if (static_cast<uint64_t>(count) <= sorters.front()->capacity_ * sorters.size() ||
      low == high) {
    std::vector<Entry> held;
    held.reserve(static_cast<size_t>(count));
    each_in_range([&](const Entry& e) { held.push_back(e); });
    SortEntries(held);
    held.resize(KeepRepeated(held));
    for (const Entry& e : held) each(e);
    return;
  }
  const uint64_t middle = low + (high - low) / 2;
  int64_t lower = 0;
  each_in_range([&](const Entry& e) { lower += e.hash <= middle; });
  TakeRange(sorters, part, low, middle, lower, each);
  TakeRange(sorters, part, middle + 1, high, count - lower, each);
}

void HashSorter::FinishRepeated(const std::function<void(const Entry&)>& each, int threads) {
  HashSorter* const self = this;
  FinishRepeated(std::span<HashSorter* const>(&self, 1), each, threads);
}

// Each part by the hash's top bits holds whole hashes, so each is sorted and
// cut down to its repeated hashes on its own: the parts are sorted in
// threads, one a thread, and taken in order (FinishParts). A part is the
// same part of every sorter, its entries written out and those in memory.
void HashSorter::FinishRepeated(std::span<HashSorter* const> sorters,
                                const std::function<void(const Entry&)>& each, int threads,
                                bool beside) {
  threads = std::max(threads, 1);
  const size_t room = sorters.front()->capacity_ * sorters.size();
  for (HashSorter* sorter : sorters) {
    if (sorter->last_) {
      sorter->Keep(*sorter->last_);
      sorter->last_.reset();
    }
  }
  auto part_sizes = [&] {
    std::array<size_t, kParts> sizes{};
    for (HashSorter* sorter : sorters) {
      for (size_t p = 0; p < kParts; ++p) {
        sizes[p] += static_cast<size_t>(sorter->parts_->PartEntries(p)) +
                    sorter->parts_->Held(p).size();
      }
    }
    return sizes;
  };
  std::array<size_t, kParts> sizes = part_sizes();
  // The parts in hand while the entries in memory are kept: enough for
  // each thread's, and no more than a quarter of the room.
  size_t in_hand = *std::max_element(sizes.begin(), sizes.end()) * static_cast<size_t>(threads + 1);
  if (in_hand > room / 4) {
    // Large parts: the entries in memory are written out, and their memory
    // goes to the parts in hand.
    ShareOut(std::ssize(sorters), threads, [&](int, int64_t i) {
      HashSorter& sorter = *sorters[static_cast<size_t>(i)];
      try {
        if (sorter.complete()) sorter.parts_->FlushAll();
      } catch (const QuizdayError& error) {
        sorter.Fail(error);
      }
    });
    sizes = part_sizes();
    const size_t largest = *std::max_element(sizes.begin(), sizes.end());
    in_hand = std::min(room, largest * static_cast<size_t>(threads + 1));
    if (largest > room) {
      // A part larger than the room: taken in ranges, one part after another.
      for (size_t p = 0; p < kParts; ++p) {
        if (sizes[p] > 0) {
          TakeRange(sorters, p, Parts::LowestKey(p), Parts::HighestKey(p),
                    static_cast<int64_t>(sizes[p]), each);
        }
      }
      in_hand = 0;
    }
  }
  if (in_hand > 0) FinishParts(sorters, sizes, in_hand, each, threads, beside);
  // Closing a large scratch file takes a while, as its pages are freed.
  ShareOut(std::ssize(sorters), threads,
           [&](int, int64_t i) { sorters[static_cast<size_t>(i)]->parts_.reset(); });
}

// The parts read, sorted and cut down by up to `threads` threads at once, a
// part a thread, and taken in order by whichever thread finishes the next
// to take, while the others go on. The parts in hand lie one after another
// in an area of `in_hand` entries, used round and round.
void HashSorter::FinishParts(std::span<HashSorter* const> sorters,
                             const std::array<size_t, kParts>& sizes, size_t in_hand,
                             const std::function<void(const Entry&)>& each, int threads,
                             bool give_back_room) {
  const EntryPages area(in_hand);
  const std::span<Entry> ring = area.span();
  struct Sorted {
    size_t at = 0;    // in the area
    size_t kept = 0;  // entries of repeated hashes, from `at`
    bool ready = false;
  };
  std::array<Sorted, kParts> sorted;
  size_t ring_end = 0;  // past the part placed last
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;       // the next part to sort
  size_t taken = 0;      // parts taken so far
  size_t released = 0;   // parts whose room in memory was given back
  constexpr size_t kPartsReleasedAtOnce = 8;
  bool taking = false;   // a thread is taking parts
  bool failed = false;
  // Where the next part fits in the area, if it does now.
  auto place = [&]() -> std::optional<size_t> {
    const size_t count = sizes[next];
    if (taken == next) return 0;  // nothing in hand
    const size_t oldest = sorted[taken].at;
    if (ring_end > oldest) {
      if (ring_end + count <= ring.size()) return ring_end;
      if (count <= oldest) return 0;
      return std::nullopt;
    }
    if (ring_end + count <= oldest) return ring_end;
    return std::nullopt;
  };
  // Part `p` into `entries`: from each sorter's scratch file, then from its
  // memory; how many were read (fewer when a file was cut short).
  auto gather = [&](size_t p, std::span<Entry> entries) {
    size_t got = 0;
    for (HashSorter* sorter : sorters) {
      int64_t from = 0;
      const auto want = static_cast<size_t>(sorter->parts_->PartEntries(p));
      got += sorter->parts_->ReadItems(p, from, entries.subspan(got, want));
      const std::span<const Entry> held = sorter->parts_->Held(p);
      std::copy(held.begin(), held.end(), entries.begin() + static_cast<std::ptrdiff_t>(got));
      got += held.size();
    }
    return got;
  };
  std::vector<std::vector<Entry>> scratch(static_cast<size_t>(threads));
  ShareOut(std::ssize(scratch), threads, [&](int thread, int64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    try {
      for (;;) {
        std::optional<size_t> at;
        changed.wait(lock, [&] {
          return failed || next == kParts || (at = place()).has_value();
        });
        if (failed || next == kParts) return;
        const size_t p = next++;
        sorted[p].at = *at;
        ring_end = *at + sizes[p];
        lock.unlock();
        const std::span<Entry> entries = ring.subspan(*at, sizes[p]);
        const size_t got = gather(p, entries);
        SortBucket(entries.data(), entries.data() + got, 64 - kPartBits,
                   scratch[static_cast<size_t>(thread)]);
        const size_t kept = KeepRepeated(entries.first(got));
        lock.lock();
        sorted[p].kept = kept;
        sorted[p].ready = true;
        if (taking) continue;
        // This thread takes the parts ready in order, the lock let go
        // meanwhile so that the others can go on sorting.
        taking = true;
        while (taken < kParts && sorted[taken].ready) {
          const std::span<Entry> part = ring.subspan(sorted[taken].at, sorted[taken].kept);
          lock.unlock();
          for (const Entry& e : part) each(e);
          // The parts taken were gathered: their room in the sorters'
          // memory is given back, a few parts at a time, as each giving
          // back interrupts the other threads (the last few go with the
          // sorters).
          if (const size_t done = taken + 1;
              give_back_room && done - released >= kPartsReleasedAtOnce) {
            for (HashSorter* sorter : sorters) sorter->parts_->ReleaseHeldParts(released, done);
            released = done;
          }
          lock.lock();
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
