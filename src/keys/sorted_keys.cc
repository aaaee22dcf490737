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
  starts_.resize(buckets + 1);
  size_t at = 0;
  for (size_t bucket = 0; bucket < buckets; ++bucket) {
    while (at < count && Bucket(ascending[at]) < bucket) ++at;
    starts_[bucket] = static_cast<uint32_t>(at);
  }
  starts_[buckets] = static_cast<uint32_t>(count);
}

}  // namespace quizday
