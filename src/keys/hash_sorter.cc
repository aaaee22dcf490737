#include "keys/hash_sorter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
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

// In place by one byte of the hash, from the top: 256 buckets, whose write
// positions stay in the cache; then each bucket by the next two bytes
// through a small scratch array (in place by the next byte when large), and
// small ones by insertion. The hashes are spread evenly, so the top byte
// usually leaves buckets that fit in the cache.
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
  auto digit = [shift](const Entry& e) { return static_cast<size_t>((e.hash >> shift) & 0xFF); };
  std::array<size_t, 257> bound{};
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
  for (size_t d = 0; d < 256; ++d) {
    Entry* from = begin + bound[d];
    Entry* to = begin + bound[d + 1];
    const auto size = static_cast<size_t>(to - from);
    if (size <= 32) {
      InsertionSort(from, to);
    } else if (size <= kScratchEntries && shift >= 16) {
      FinishBucket(from, to, shift, scratch);
    } else {
      RadixSort(from, to, shift - 8, scratch);
    }
  }
}

}  // namespace

void SortEntries(std::vector<Entry>& entries) {
  std::vector<Entry> scratch;
  RadixSort(entries.data(), entries.data() + entries.size(), 56, scratch);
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
  if (!parts_) {
    if (buffer_.size() < capacity_) {
      buffer_.push_back(entry);
      ++entries_;
      return true;
    }
    if (!Spill()) return false;
  }
  try {
    parts_->Add(entry.hash, entry);
  } catch (const QuizdayError& error) {
    Fail("the work file could not be written", error);
    return false;
  }
  ++entries_;
  return true;
}

// The full buffer goes to the parts, sorted so that each part's entries are
// written in one piece; the parts' own buffers come once it is freed, so
// that memory never holds both.
bool HashSorter::Spill() {
  try {
    parts_.emplace(std::max<size_t>(capacity_ / SpillParts<Entry>::kParts, 1),
                   TemporaryFolder());
    parts_->OpenAll();
  } catch (const QuizdayError& error) {
    parts_.reset();
    Fail("no work file in the temporary folder", error);
    return false;
  }
  SortEntries(buffer_);
  size_t written = 0;
  try {
    while (written < buffer_.size()) {
      const size_t part = SpillParts<Entry>::PartOf(buffer_[written].hash);
      size_t end = written + 1;
      while (end < buffer_.size() && SpillParts<Entry>::PartOf(buffer_[end].hash) == part) {
        ++end;
      }
      parts_->AppendRun(part, buffer_.data() + written, end - written);
      written = end;
    }
  } catch (const QuizdayError& error) {
    Fail("the work file could not be written", error);
    entries_ -= buffer_.size() - written;
  }
  std::vector<Entry>().swap(buffer_);
  return complete();
}

void HashSorter::Fail(const char* what, const QuizdayError& error) {
  problem_ = std::string(what) + ": " + ErrorMessage(error.number);
}

// A range of a part held whole when it fits the buffer's room, else halved
// and each half taken in turn; a single hash is held whole however many
// entries it has.
template <typename Take>
void HashSorter::TakeRange(size_t part, uint64_t low, uint64_t high, int64_t count,
                           Take&& take) {
  std::vector<Entry> piece(kReadEntries);
  auto each_in_range = [&](auto&& visit) {
    int64_t at = 0;
    while (const size_t got = parts_->ReadItems(part, at, piece)) {
      for (size_t i = 0; i < got; ++i) {
        if (piece[i].hash >= low && piece[i].hash <= high) visit(piece[i]);
      }
    }
  };
  if (static_cast<uint64_t>(count) <= capacity_ || low == high) {
    buffer_.clear();
    buffer_.reserve(static_cast<size_t>(count));
    each_in_range([&](const Entry& e) { buffer_.push_back(e); });
    SortEntries(buffer_);
    for (const Entry& e : buffer_) take(e);
    buffer_.clear();
    return;
  }
  const uint64_t middle = low + (high - low) / 2;
  int64_t lower = 0;
  each_in_range([&](const Entry& e) { lower += e.hash <= middle; });
  TakeRange(part, low, middle, lower, take);
  TakeRange(part, middle + 1, high, count - lower, take);
}

void HashSorter::FinishRepeated(const std::function<void(const Entry&)>& each) {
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
  if (last_) {
    Keep(*last_);
    last_.reset();
  }
  if (!parts_) {
    SortEntries(buffer_);
    for (const Entry& e : buffer_) take(e);
    buffer_.clear();
  } else {
    try {
      parts_->FlushAll();
    } catch (const QuizdayError& error) {
      Fail("the work file could not be written", error);
    }
    using Parts = SpillParts<Entry>;
    for (size_t p = 0; p < Parts::kParts; ++p) {
      const int64_t count = parts_->PartEntries(p);
      if (count > 0) TakeRange(p, Parts::LowestKey(p), Parts::HighestKey(p), count, take);
    }
    parts_.reset();
  }
  if (holding && (held_repeated || held.count > 1)) each(held);
}

}  // namespace quizday
