// Telling a question already met from a new one without keeping the texts:
// a 64-bit hash of each question as compared (letters and digits only, case
// folded), held in a set that costs about 9 bytes a question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "keys/sorted_keys.h"
#include "keys/vector_unit.h"

namespace quizday {

// The hash of a question field (code page 437 bytes) without regard to case,
// blanks and punctuation: "What's the capital of France?" and "whats the
// CAPITAL of france" hash alike. A question of nothing but such characters
// hashes by its bytes as they are.
uint64_t QuestionKeyHash(std::span<const char> question);
// The same without vector units, byte by byte through a table: the reference
// the vector path is tested against.
uint64_t QuestionKeyHashPlain(std::span<const char> question);
// The same in a given kind of vector unit, which the processor must have:
// kSsse3 or kAvx512Vbmi2 gather with it, any other one byte by byte.
uint64_t QuestionKeyHashWith(VectorUnit unit, std::span<const char> question);

// A set of hashes. Most live in one sorted array, found through a directory
// of their top bits (sorted_keys.h); new ones go to a small open-addressed
// table that is merged into the array when it fills. The array grows in
// place (mremap), so growing never holds two copies: memory is 8 bytes a
// hash, plus up to one byte a hash for the small table, plus a directory of
// half a byte a hash.
class QuestionHashSet {
 public:
  QuestionHashSet();
  ~QuestionHashSet();
  QuestionHashSet(const QuestionHashSet&) = delete;
  QuestionHashSet& operator=(const QuestionHashSet&) = delete;

  // Adds the hash; false when it was there already.
  bool Insert(uint64_t hash);
  // Starts fetching the memory an Insert of `hash` will look at: the
  // directory's bucket a step ahead, then its keys and the small table's
  // slot. Each a cache miss in a large set, so a caller that knows its
  // hashes some inserts ahead calls these that far ahead.
  void PrefetchBucket(uint64_t hash) const;
  void PrefetchKeys(uint64_t hash) const;
  size_t size() const { return sorted_count_ + recent_count_; }
  // Hands each hash held to `visit` in increasing order, without another
  // copy of them, and leaves the set empty.
  template <typename Visit>
  void TakeInOrder(Visit visit) {
    const size_t recent = GatherRecent();
    size_t i = 0, j = 0;
    while (i < sorted_count_ || j < recent) {
      if (j == recent || (i < sorted_count_ && sorted_[i] < recent_[j])) {
        visit(sorted_[i++]);
      } else {
        visit(recent_[j++]);
      }
    }
    Clear();
  }

 private:
  // A hash as the set holds it: 0 marks a free slot, so 0 is kept as 1.
  static uint64_t Held(uint64_t hash) { return hash == 0 ? 1 : hash; }
  bool InSorted(uint64_t hash) const;
  size_t GatherRecent();
  void Clear();
  void Merge();
  void GrowRecent();
  void Reserve(size_t count);

  uint64_t* sorted_ = nullptr;  // an anonymous mapping
  size_t sorted_count_ = 0;
  size_t sorted_capacity_ = 0;
  std::unique_ptr<SortedKeys> sorted_index_;  // over sorted_, once it holds any
  std::vector<uint64_t> recent_;     // 0 marks a free slot
  size_t recent_count_ = 0;
  size_t recent_limit_ = 0;
};

}  // namespace quizday
