#include "store/round_scan.h"

#include <algorithm>

namespace quizday {
namespace {

constexpr size_t kListPiece = 8192;   // keys read from the round file at a time
constexpr size_t kReadEntries = 4096;  // entries read from a part at a time

// The asked keys of a set kept in its round file, front to back, the extra
// key put in its place.
class ListCursor {
 public:
  explicit ListCursor(const AskedSet& asked)
      : asked_(asked), extra_left_(asked.has_extra), piece_(kListPiece) {}

  // The next key, if any is left.
  bool Peek(uint64_t& key) {
    const bool listed = PeekListed();
    if (extra_left_ && (!listed || asked_.extra <= piece_[at_])) {
      key = asked_.extra;
      return true;
    }
    if (listed) key = piece_[at_];
    return listed;
  }
  void Pop() {
    const bool listed = PeekListed();
    if (extra_left_ && (!listed || asked_.extra <= piece_[at_])) {
      extra_left_ = false;
      if (listed && asked_.extra == piece_[at_]) ++at_;  // one key, not two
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
    held_ = ReadListedKeys(asked_.list_fd, piece_.data(), want, next_);
    // A list cut short since it was checked ends here.
    next_ = held_ == want ? next_ + want : asked_.list_count;
    at_ = 0;
    return held_ > 0;
  }

  const AskedSet& asked_;
  bool extra_left_;
  std::vector<uint64_t> piece_;
  size_t held_ = 0;
  size_t at_ = 0;
  uint64_t next_ = 0;  // the next listed key to read
};

}  // namespace

ScratchParts::ScratchParts(size_t part_entries)
    : part_entries_(std::max<size_t>(part_entries, 1)),
      held_(kParts * part_entries_),
      counts_(kParts, 0) {
  files_.reserve(kParts);
  for (size_t p = 0; p < kParts; ++p) files_.emplace_back(0);
}

void ScratchParts::Flush(size_t part) {
  if (counts_[part] == 0) return;
  files_[part].AppendUnbuffered(held_.data() + part * part_entries_,
                                counts_[part] * sizeof(Entry));
  counts_[part] = 0;
}

void ScratchParts::Join(const AskedSet& asked, uint64_t seed, size_t join_keys,
                        UnaskedDraw& draw) {
  for (size_t p = 0; p < kParts; ++p) Flush(p);
  std::vector<Entry>().swap(held_);
  join_keys = std::max<size_t>(join_keys, 1);
  ListCursor cursor(asked);
  std::vector<uint64_t> keys;
  keys.reserve(std::min<uint64_t>(join_keys, asked.list_count + 1));
  for (size_t p = 0; p < kParts; ++p) {
    const uint64_t part_low = static_cast<uint64_t>(p) << kPartShift;
    const uint64_t part_high = part_low | ((uint64_t{1} << kPartShift) - 1);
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
      JoinPart(p, keys, low, high, seed, draw);
      if (!more) break;
      low = high + 1;
    }
  }
  files_.clear();
}

void ScratchParts::JoinPart(size_t part, const std::vector<uint64_t>& keys,
                            uint64_t low, uint64_t high, uint64_t seed,
                            UnaskedDraw& draw) {
  const SpoolFile& file = files_[part];
  if (file.size() == 0) return;
  const AskedKeys set(keys, low, high);
  std::vector<Entry> entries(kReadEntries);
  int64_t at = 0;
  while (const size_t got = file.ReadItems(at, entries)) {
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
      const uint64_t priority = RecordPriority(seed, number);
      if (draw.Beats(priority, number)) {
        draw.priority = priority;
        draw.number = number;
        draw.key = key;
        draw.has_bytes = false;
      }
    }
  }
}

}  // namespace quizday
