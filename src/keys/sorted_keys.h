// A sorted array of 64-bit keys with a directory of their top bits, the one
// look-up of both key sets: the questions a SHUFFLE round has asked, tested
// once per record of the question file, and the sorted part of IMPORT's set
// of question hashes (question_hash.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quizday {

// Keys looked up without a search: the top bits of a key point at the few
// keys that can be it.
class SortedKeys {
 public:
  // Keeps a reference: `ascending` must outlive this and stay unchanged.
  // Its keys, and those looked up, lie from `low` to `high`. The directory
  // has a bucket for about every `keys_per_bucket` keys.
  explicit SortedKeys(std::span<const uint64_t> ascending, uint64_t low = 0,
                      uint64_t high = UINT64_MAX, size_t keys_per_bucket = 2);
  SortedKeys(const SortedKeys&) = delete;
  SortedKeys& operator=(const SortedKeys&) = delete;

  // Inline: called once per record of the question file.
  bool Contains(uint64_t key) const {
    const size_t bucket = Bucket(key);
    const size_t from = starts_[bucket];
    const size_t to = starts_[bucket + 1];
    if (to - from <= kWindow && from + kWindow <= size_) {
      // Keys past the bucket's end are greater than any key in it: comparing
      // them too is harmless and spares a branch per key.
      bool found = false;
      for (size_t i = 0; i < kWindow; ++i) found |= keys_[from + i] == key;
      return found;
    }
    return std::binary_search(keys_ + from, keys_ + to, key);
  }
  // Fetching ahead what Contains(key) will read, in two steps: first where
  // the bucket starts, then, once that has come, the keys.
  void PrefetchBucket(uint64_t key) const {
    __builtin_prefetch(starts_.data() + Bucket(key));
  }
  void PrefetchKeys(uint64_t key) const {
    // The window's keys lie on one cache line or two.
    const uint64_t* from = keys_ + starts_[Bucket(key)];
    __builtin_prefetch(from);
    __builtin_prefetch(from + kWindow - 1);
  }

 private:
  // How many keys from a bucket's start one look-up compares.
  static constexpr size_t kWindow = 8;

  size_t Bucket(uint64_t key) const {
    return bits_ == 0 ? 0 : static_cast<size_t>((key - low_) >> shift_);
  }

  const uint64_t* keys_;
  size_t size_;  // keys_ may be read up to here
  // A list shorter than the window, filled out with its last key.
  uint64_t short_list_[kWindow] = {};
  uint64_t low_;
  int bits_ = 0;
  int shift_ = 0;  // 64 - bits_ for keys of the whole range
  std::vector<uint32_t> starts_;  // the first key of each bucket, and the end
};

}  // namespace quizday
