// Work shared out among threads that each take the next item from a shared
// counter, so that a thread slowed by anything else takes fewer items rather
// than holding up the end: SHUFFLE's pass over the question file, and the
// parts CHECK and SHUFFLE sort or join afterwards.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace quizday {

// Runs work(thread, item) for items 0 to items - 1, each once: `threads`
// workers, this thread and each other in a thread of its own (or in this
// one, when no thread can be started), take the next item from a shared
// counter until none is left. Waits for them all, then raises the first
// failure; once one has failed, no worker takes another item.
void ShareOut(int64_t items, int threads,
              const std::function<void(int thread, int64_t item)>& work);

// Work the caller need not wait for until later: each Leave runs its work
// in a thread of its own (at once, when no thread can be started), and the
// end of this waits for them all. For what takes a while to free, such as a
// large scratch file's pages, while the caller goes on.
class LeftToFinish {
 public:
  LeftToFinish() = default;
  LeftToFinish(const LeftToFinish&) = delete;
  LeftToFinish& operator=(const LeftToFinish&) = delete;
  ~LeftToFinish();

  // `work` must not throw.
  void Leave(std::function<void()> work);

 private:
  std::vector<std::thread> threads_;
};

// Work the caller goes on beside and then waits for: it begins in a thread
// of its own at once (or, when no thread can be started, is done at Wait).
// Wait raises what the work raised; the end of this waits for it too. For a
// round list checked, copied or added up while the question file is read.
class WorkAside {
 public:
  explicit WorkAside(std::function<void()> work);
  WorkAside(const WorkAside&) = delete;
  WorkAside& operator=(const WorkAside&) = delete;
  ~WorkAside();

  void Wait();

 private:
  void Run();

  std::function<void()> work_;
  std::exception_ptr failure_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace quizday
