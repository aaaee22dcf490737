#include "keys/sorted_keys.h"

#include <bit>

namespace quizday {
SortedKeys::SortedKeys(std::span<const uint64_t> ascending, uint64_t low,
                       uint64_t high, size_t keys_per_bucket)
    : keys_(ascending.data()), size_(ascending.size()), low_(low) {
  const size_t count = ascending.size();
  if (count > 0 && count < kWindow) {
    std::copy(ascending.begin(), ascending.end(), short_list_);
    std::fill(short_list_ + count, short_list_ + kWindow, ascending.back());
    keys_ = short_list_;
    size_ = kWindow;
  }
  // The buckets split the range's width, however narrow.
  const int width = static_cast<int>(std::bit_width(high - low));
  keys_per_bucket = std::max<size_t>(keys_per_bucket, 1);
  while ((keys_per_bucket << (bits_ + 1)) <= count && bits_ < width) ++bits_;
  shift_ = width - bits_;
  const size_t buckets = size_t{1} << bits_;
  // By counting: each bucket's keys, then where each bucket starts, with
  // no branch on the keys (they are ascending, so a bucket's lie together).
  starts_.assign(buckets + 1, 0);
  for (const uint64_t key : ascending) ++starts_[Bucket(key) + 1];
  for (size_t bucket = 1; bucket <= buckets; ++bucket) starts_[bucket] += starts_[bucket - 1];
}

}  // namespace quizday
