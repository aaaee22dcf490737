// Helpers for the file tests: another process holding files, and a file-size
// limit that makes writes fail as on a full disk (also for root).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "console/program_exit.h"
#include "store/file_table.h"

namespace quizday::testing {

// 0 when the action succeeds, else the number of the error it raises.
inline int ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const QuizdayError& error) {
    return error.number;
  }
  return 0;
}

// Runs body in a child process with its own FileTable. The child reports the
// numbers body returns and then keeps its files open until Release.
class OtherProcess {
 public:
  explicit OtherProcess(std::function<std::vector<int>(FileTable&)> body) {
    if (pipe(report_) != 0 || pipe(release_) != 0) _exit(99);
    pid_ = fork();
    if (pid_ == 0) {
      close(report_[0]);
      close(release_[1]);
      {
        FileTable files;
        std::vector<int> result = body(files);
        int count = static_cast<int>(result.size());
        (void)!write(report_[1], &count, sizeof count);
        (void)!write(report_[1], result.data(), sizeof(int) * result.size());
        char byte;
        (void)!read(release_[0], &byte, 1);
      }
      _exit(0);
    }
    close(report_[1]);
    close(release_[0]);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  ~OtherProcess() { Release(); }

  // What body returned, once it has returned.
  std::vector<int> Report() {
    int count = 0;
    if (read(report_[0], &count, sizeof count) != sizeof count) return {-1};
    std::vector<int> result(static_cast<size_t>(count));
    (void)!read(report_[0], result.data(), sizeof(int) * result.size());
    return result;
  }

  // Lets the child close its files and end.
  void Release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    close(report_[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

// While it lives, no file can grow beyond `bytes`: a write across the limit
// is cut short and the next one fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    struct rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_limit_ {};
  sighandler_t old_handler_;
};

}  // namespace quizday::testing
