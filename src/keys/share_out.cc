/*
 * Runs work on other threads, by sharing out numbered items, leaving jobs to be joined at
 * destruction, or running one job that Wait joins. When the system refuses a thread, the work runs
 * in the calling one. ShareOut and Wait carry exceptions back to the caller and rethrow them after
 * joining.
 */
#include "keys/share_out.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quizday {

void ShareOut(int64_t items, int threads,
              const std::function<void(int thread, int64_t item)>& work) {
  threads = std::max(threads, 1);
  std::atomic<int64_t> next_item{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
  auto run = [&](int thread) {
    try {
      while (!failed.load(std::memory_order_relaxed)) {
        // Each worker that finds no item still counts up: 3 items and 2 workers leave the counter
        // at 5.
        const int64_t item = next_item.fetch_add(1, std::memory_order_relaxed);
        if (item >= items) break;
        work(thread, item);
      }
    } catch (...) {
      failures[static_cast<size_t>(thread)] = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> started;
  std::vector<int> here;  // workers no thread could be started for
  for (int thread = 1; thread < threads; ++thread) {
    try {
      started.emplace_back(run, thread);
    } catch (const std::system_error&) {
      here.push_back(thread);
    }
  }
  run(0);
  // run(0) returns only when the items are used up or a worker has failed, so these take nothing
  // more.
  for (int thread : here) run(thread);
  for (std::thread& t : started) t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

LeftToFinish::~LeftToFinish() {
  for (std::thread& t : threads_) t.join();
}

void LeftToFinish::Leave(std::function<void()> work) {
  try {
    // Passed as a copy, so that work is still whole for the handlers below.
    threads_.emplace_back(work);
  } catch (const std::system_error&) {
    work();
  } catch (const std::bad_alloc&) {
    work();
  }
}

WorkAside::WorkAside(std::function<void()> work) : work_(std::move(work)) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
  }
}

WorkAside::~WorkAside() {
  if (thread_.joinable()) thread_.join();
}

void WorkAside::Run() {
  try {
    work_();
  } catch (...) {
    failure_ = std::current_exception();
  }
  // Set after a failure too, so a second Wait does not run the work again.
  done_ = true;
}

void WorkAside::Wait() {
  if (thread_.joinable()) {
    thread_.join();
  } else if (!done_) {
    Run();
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace quizday
