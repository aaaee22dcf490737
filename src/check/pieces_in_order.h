// The findings of a file's pieces, added up in the file's order whichever
// thread looked at each: the thread that puts the next piece adds it up and
// those ready after it, the lock let go meanwhile, so that no thread waits
// for another unless it is far ahead. A run of records that goes on into the
// next piece is counted in both, as two runs that join. A piece read short
// (the file cut meanwhile) is the last that counts.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace quizday {

// `Findings` has Append(const Findings& later); `kWindow` is how many pieces
// a thread may be ahead of the adding up.
template <typename Findings, int64_t kWindow>
class PiecesInOrder {
 public:
  explicit PiecesInOrder(Findings& total) : total_(total) {}

  // Waits while piece `item` (from 0, in the file's order) is too far ahead
  // of the adding up; false when it will not count.
  bool WaitForRoom(int64_t item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return Dropped(item) || item < added_ + kWindow; });
    return !Dropped(item);
  }

  // The findings of piece `item`, of which `records` were read, fewer than
  // asked for when `read_short`; `findings` is left with old ones.
  void Put(int64_t item, Findings& findings, int64_t records, bool read_short) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (read_short && item < last_item_) {
      last_item_ = item;
      changed_.notify_all();
    }
    if (Dropped(item)) return;
    Counted& counted = counted_[static_cast<size_t>(item % kWindow)];
    std::swap(counted.findings, findings);
    counted.records = records;
    counted.ready = true;
    if (adding_) return;
    adding_ = true;
    for (;;) {
      Counted& next = counted_[static_cast<size_t>(added_ % kWindow)];
      if (!next.ready || added_ > last_item_) break;
      next.ready = false;
      lock.unlock();
      total_.Append(next.findings);
      lock.lock();
      read_records_ += next.records;
      ++added_;
      changed_.notify_all();
    }
    adding_ = false;
  }

  // The reading failed: no piece counts any more, and no thread waits.
  void Fail() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  // The records added up, once every piece is put.
  int64_t records() const { return read_records_; }

 private:
  struct Counted {
    Findings findings;
    int64_t records = 0;
    bool ready = false;
  };

  bool Dropped(int64_t item) const { return failed_ || item > last_item_; }

  Findings& total_;
  std::array<Counted, static_cast<size_t>(kWindow)> counted_;
  int64_t added_ = 0;              // pieces added up
  int64_t last_item_ = INT64_MAX;  // the piece read short
  int64_t read_records_ = 0;
  bool adding_ = false;  // a thread is adding up
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace quizday
