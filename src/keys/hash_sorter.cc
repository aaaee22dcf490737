#include "keys/hash_sorter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <utility>

#include "fs/spool_file.h"
#include "fs/whole_io.h"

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

// An unnamed file in the temporary folder, gone when it is closed; -1 with
// errno set.
int OpenWorkFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  int fd = OpenUnnamedFile(path.c_str());
  if (fd >= 0 || errno != EOPNOTSUPP) return fd;
  // A file system without unnamed files: a named one, removed at once.
  std::string name = path + "/quizday-check-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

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

HashSorter::~HashSorter() {
  if (work_fd_ >= 0) close(work_fd_);
}

void HashSorter::Add(uint64_t hash, uint64_t first_record, uint32_t count) {
  if (!complete() || count == 0) return;
  if (!buffer_.empty()) {
    Entry& last = buffer_.back();
    if (last.hash == hash &&
        uint64_t{last.first_record} + last.count == first_record &&
        uint64_t{last.count} + count <= UINT32_MAX) {
      last.count += count;
      return;
    }
  }
  if (buffer_.size() == capacity_) {
    SpillBuffer();
    if (!complete()) return;
  }
  buffer_.push_back({hash, static_cast<uint32_t>(std::min<uint64_t>(first_record, UINT32_MAX)),
                     count});
  ++entries_;
}

void HashSorter::SpillBuffer() {
  if (work_fd_ < 0) {
    work_fd_ = OpenWorkFile();
    if (work_fd_ < 0) {
      problem_ = std::string("no work file in the temporary folder: ") +
                 std::strerror(errno);
      return;
    }
  }
  SortEntries(buffer_);
  const size_t bytes = buffer_.size() * sizeof(Entry);
  if (const int error = WriteAllAt(work_fd_, reinterpret_cast<const char*>(buffer_.data()),
                                   bytes, work_length_);
      error != 0) {
    problem_ = std::string("the work file could not be written: ") + std::strerror(error);
    entries_ -= buffer_.size();
    buffer_.clear();
    return;
  }
  runs_.push_back({work_length_, buffer_.size()});
  work_length_ += static_cast<int64_t>(bytes);
  buffer_.clear();
}

template <typename Take>
void HashSorter::Merge(Take&& take) {
  // The buffer's memory, shared out among the runs as their read windows.
  buffer_.clear();
  const size_t k = runs_.size();
  const size_t window = std::max<size_t>(capacity_ / k, 256);
  buffer_.resize(window * k);
  struct Cursor {
    size_t run;
    size_t read = 0;  // entries of the run read into its window so far
    size_t at = 0, filled = 0;
  };
  std::vector<Cursor> cursors(k);
  auto refill = [&](Cursor& c) {
    const Run& run = runs_[c.run];
    const size_t wanted = std::min(window, run.count - c.read);
    Entry* to = buffer_.data() + c.run * window;
    ReadAllAt(work_fd_, reinterpret_cast<char*>(to), wanted * sizeof(Entry),
              run.offset + static_cast<int64_t>(c.read * sizeof(Entry)));
    c.read += wanted;
    c.at = 0;
    c.filled = wanted;
  };
  auto head = [&](const Cursor& c) -> const Entry& {
    return buffer_[c.run * window + c.at];
  };
  auto later = [&](size_t a, size_t b) { return Before(head(cursors[b]), head(cursors[a])); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> queue(later);
  for (size_t r = 0; r < k; ++r) {
    cursors[r].run = r;
    refill(cursors[r]);
    if (cursors[r].filled > 0) queue.push(r);
  }
  while (!queue.empty()) {
    const size_t r = queue.top();
    queue.pop();
    Cursor& c = cursors[r];
    take(head(c));
    if (++c.at == c.filled) {
      if (c.read == runs_[r].count) continue;
      refill(c);
    }
    queue.push(r);
  }
  buffer_.clear();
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
  if (runs_.empty()) {
    SortEntries(buffer_);
    for (const Entry& e : buffer_) take(e);
    buffer_.clear();
  } else {
    if (!buffer_.empty()) SpillBuffer();
    Merge(take);
  }
  if (holding && (held_repeated || held.count > 1)) each(held);
}

}  // namespace quizday
