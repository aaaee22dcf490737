#include "keys/duplicate_finder.h"

#include <algorithm>
#include <bit>

#include "keys/key_hash.h"

namespace quizday {
namespace {

constexpr size_t kEntryBytes = 16;
constexpr size_t kReadEntries = 4096;
constexpr size_t kReadNumbers = 8192;

}  // namespace

// The hash set costs 8 bytes a hash in its array, up to about one more in
// its small table, and 1.5 MiB of table and directory at a million hashes:
// about 9.5 bytes a hash in all.
DuplicateFinder::DuplicateFinder(size_t memory)
    : memory_(memory),
      hash_limit_(memory * 2 / 19),
      set_(std::make_unique<QuestionHashSet>()) {}

DuplicateFinder::~DuplicateFinder() = default;

void DuplicateFinder::AddEarlier(uint64_t hash) {
  if (hash == 0) hash = 1;  // as the set holds it
  if (spilled_) {
    Spool(hash, 0);
    return;
  }
  set_->Insert(hash);
  if (set_->size() > hash_limit_) Spill();
}

DuplicateFinder::Verdict DuplicateFinder::Add(uint64_t hash) {
  if (hash == 0) hash = 1;
  if (spilled_) {
    Spool(hash, static_cast<uint64_t>(++pending_));
    return Verdict::kPending;
  }
  if (!set_->Insert(hash)) return Verdict::kRepeat;
  if (set_->size() > hash_limit_) Spill();
  return Verdict::kNew;
}

void DuplicateFinder::Spill() {
  spilled_ = true;
  // A quarter of the memory for the parts' buffers, at most 32 KiB each.
  const size_t buffer =
      std::clamp(memory_ / 4 / SpillParts<Entry>::kParts, kEntryBytes, size_t{32} << 10);
  parts_.emplace(buffer / kEntryBytes);
  // Every question so far came before every later one: those told kNew were
  // new, and the repeats among them are repeats of these. In order, they go
  // to each part in turn through one small buffer, while the set is there.
  std::vector<Entry> staged;
  staged.reserve(kReadEntries);
  size_t part = 0;
  auto write = [&] {
    parts_->AppendRun(part, staged.data(), staged.size());
    staged.clear();
  };
  set_->TakeInOrder([&](uint64_t hash) {
    const size_t to = SpillParts<Entry>::PartOf(hash);
    if (staged.size() == kReadEntries || (to != part && !staged.empty())) write();
    part = to;
    staged.push_back({hash, 0});
  });
  if (!staged.empty()) write();
  set_.reset();
}

void DuplicateFinder::Spool(uint64_t hash, uint64_t order) {
  parts_->Add(hash, {hash, order});
}

int64_t DuplicateFinder::Resolve() {
  if (!spilled_) return 0;
  parts_->FlushAll();
  // The parts' buffers are gone: most of the memory is a table of one
  // part's hashes, or room for the largest part where that is less.
  int64_t largest = 0;
  for (size_t p = 0; p < SpillParts<Entry>::kParts; ++p) {
    largest = std::max(largest, parts_->PartEntries(p));
  }
  table_.resize(std::clamp(static_cast<size_t>(largest) * 2, size_t{16},
                           std::max<size_t>(memory_ * 3 / 4 / sizeof(uint64_t), 16)));
  reading_.resize(kReadEntries);
  for (size_t p = 0; p < SpillParts<Entry>::kParts; ++p) {
    if (parts_->PartEntries(p) == 0) continue;
    ResolveRange(p, SpillParts<Entry>::LowestKey(p), SpillParts<Entry>::HighestKey(p));
  }
  std::vector<uint64_t>().swap(table_);
  std::vector<Entry>().swap(reading_);
  parts_.reset();
  repeats_.Flush();
  RewindRepeats();
  return repeat_count_;
}

// The entries of `part` whose hashes lie from `low` to `high`, in the order
// they came: the earlier questions first, then the pending ones by number.
// Each hash goes into an open table the first time; a pending question whose
// hash is there already repeats it. Where the different hashes would fill
// more than half the table, the range is halved and each half read again.
void DuplicateFinder::ResolveRange(size_t part, uint64_t low, uint64_t high) {
  const int64_t repeats_before = repeats_.size();
  const int64_t count_before = repeat_count_;
  std::fill(table_.begin(), table_.end(), 0);  // no hash is 0
  const uint64_t slots = table_.size();
  const size_t most = table_.size() / 2;
  size_t held = 0;
  for (int64_t at = 0;;) {
    const size_t got = parts_->ReadItems(part, at, reading_);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const Entry& entry = reading_[i];
      if (entry.hash < low || entry.hash > high) continue;
      // The hash's top bits name its part: its place comes from all of them.
      const hash_detail::Wide spread =
          static_cast<hash_detail::Wide>(entry.hash * kHashConstants[0]) * slots;
      auto slot = static_cast<size_t>(spread >> 64);
      while (table_[slot] != 0 && table_[slot] != entry.hash) {
        if (++slot == slots) slot = 0;
      }
      if (table_[slot] == 0) {
        table_[slot] = entry.hash;
        if (++held <= most) continue;
        repeats_.Truncate(repeats_before);
        repeat_count_ = count_before;
        const uint64_t middle = low + (high - low) / 2;
        ResolveRange(part, low, middle);
        ResolveRange(part, middle + 1, high);
        return;
      }
      if (entry.order == 0) continue;  // two earlier ones: neither is dropped
      const int64_t number = static_cast<int64_t>(entry.order - 1);
      repeats_.Append(&number, sizeof number);
      ++repeat_count_;
      if (first_repeat_ < 0 || number < first_repeat_) first_repeat_ = number;
    }
  }
}

void DuplicateFinder::RewindRepeats() {
  window_begin_ = window_end_ = cursor_ = 0;
  next_begin_ = first_repeat_;
}

// The window from `begin`: a bit for each number, as many as half the
// memory holds, or to the last.
void DuplicateFinder::LoadWindow(int64_t begin) {
  const size_t words =
      std::min(std::max<size_t>(memory_ / 2 / sizeof(uint64_t), 1),
               static_cast<size_t>((pending_ - begin + 63) / 64));
  window_.assign(words, 0);
  window_begin_ = begin;
  window_end_ = begin + static_cast<int64_t>(words * 64);
  next_begin_ = -1;
  std::vector<int64_t> numbers(kReadNumbers);
  for (int64_t at = 0;;) {
    const size_t got = repeats_.ReadItems(at, numbers);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const int64_t number = numbers[i];
      if (number >= window_begin_ && number < window_end_) {
        const auto bit = static_cast<size_t>(number - window_begin_);
        window_[bit / 64] |= uint64_t{1} << (bit % 64);
      } else if (number >= window_end_ &&
                 (next_begin_ < 0 || number < next_begin_)) {
        next_begin_ = number;
      }
    }
  }
}

int64_t DuplicateFinder::NextRepeat() {
  for (;;) {
    while (cursor_ < window_end_) {
      const auto bit = static_cast<size_t>(cursor_ - window_begin_);
      const uint64_t word = window_[bit / 64] >> (bit % 64);
      if (word != 0) {
        const int64_t number = cursor_ + std::countr_zero(word);
        cursor_ = number + 1;
        return number;
      }
      cursor_ += static_cast<int64_t>(64 - bit % 64);
    }
    if (next_begin_ < 0) {
      std::vector<uint64_t>().swap(window_);
      return -1;
    }
    LoadWindow(next_begin_);
    cursor_ = window_begin_;
  }
}

}  // namespace quizday
