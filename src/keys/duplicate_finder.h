// Which questions repeat an earlier one, in memory of a fixed size however
// many there are. Questions are known by their 64-bit key hash
// (question_hash.h): two of equal hash count as the same question, a chance
// of about 2^-64 for two that differ.
//
// While the hashes fit the memory given, they are held in a QuestionHashSet
// and each question is told at once whether it is new. Past that, the finder
// spills: every hash held so far goes to scratch files (spill_parts.h) as one
// that came before all later ones, and each later question goes there with
// its number, sorted into 64 parts by the hash's top bits. Such a question is
// pending; once the last has come, Resolve reads each part in turn, in the
// order its questions came, and finds the pending questions whose hash an
// earlier one had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fs/spool_file.h"
#include "keys/question_hash.h"
#include "keys/spill_parts.h"

namespace quizday {

class DuplicateFinder {
 public:
  // About a million questions in memory; an import then stays within 16 MB.
  static constexpr size_t kDefaultMemory = size_t{10} << 20;

  explicit DuplicateFinder(size_t memory = kDefaultMemory);
  ~DuplicateFinder();
  DuplicateFinder(const DuplicateFinder&) = delete;
  DuplicateFinder& operator=(const DuplicateFinder&) = delete;

  // A question that comes before all those given to Add (one in the file
  // already), so given before the first Add; questions given here never
  // count as repeats.
  void AddEarlier(uint64_t hash);

  enum class Verdict { kNew, kRepeat, kPending };
  // The next question. kNew and kRepeat are final; a kPending one is told
  // by Resolve, by its number among the pending ones (0 for the first).
  Verdict Add(uint64_t hash);

  // Starts fetching what an Add of `hash` will look at (QuestionHashSet's
  // two steps); nothing once the finder has spilled.
  void PrefetchBucket(uint64_t hash) const {
    if (!spilled_) set_->PrefetchBucket(hash);
  }
  void PrefetchKeys(uint64_t hash) const {
    if (!spilled_) set_->PrefetchKeys(hash);
  }

  bool spilled() const { return spilled_; }
  int64_t pending() const { return pending_; }

  // After the last Add: how many pending questions repeat an earlier one.
  int64_t Resolve();
  // Then those questions' numbers, in increasing order; -1 after the last.
  // RewindRepeats starts the list again.
  int64_t NextRepeat();
  void RewindRepeats();

 private:
  struct Entry {
    uint64_t hash;
    uint64_t order;  // 0 for an earlier question, a pending one's number + 1
  };

  void Spill();
  void Spool(uint64_t hash, uint64_t order);
  void ResolveRange(size_t part, uint64_t low, uint64_t high);
  void LoadWindow(int64_t begin);

  size_t memory_;
  size_t hash_limit_;  // hashes held before the finder spills
  std::unique_ptr<QuestionHashSet> set_;
  bool spilled_ = false;
  int64_t pending_ = 0;
  std::optional<SpillParts<Entry>> parts_;

  // Resolving: one part's hashes at a time in an open table, the repeats'
  // numbers written out as they are found.
  std::vector<uint64_t> table_;
  std::vector<Entry> reading_;
  SpoolFile repeats_{64 * 1024};
  int64_t repeat_count_ = 0;
  int64_t first_repeat_ = -1;

  // The list in order: a window of the numbers as a bitmap, loaded from the
  // repeats' file, and the first repeat past it.
  std::vector<uint64_t> window_;
  int64_t window_begin_ = 0;
  int64_t window_end_ = 0;
  int64_t next_begin_ = -1;
  int64_t cursor_ = 0;
};

}  // namespace quizday
