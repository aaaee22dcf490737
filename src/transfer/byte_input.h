// Bytes read one at a time from a text in memory or from a descriptor in
// blocks, so that input of any size passes through a fixed buffer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/errors.h"

namespace quizday {

class ByteInput {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;

  explicit ByteInput(std::string_view text) : text_(text) {}
  explicit ByteInput(int fd) : fd_(fd), block_(2 * kBlockSize) {}

  // The next byte (0 to 255), or -1 at the end.
  int Get() {
    if (pos_ == text_.size() && !Fill(1)) return -1;
    return static_cast<unsigned char>(text_[pos_++]);
  }
  int Peek() {
    if (pos_ == text_.size() && !Fill(1)) return -1;
    return static_cast<unsigned char>(text_[pos_]);
  }
  // Up to `size` (at most kBlockSize) bytes from here on, without taking
  // them; fewer only at the end of the input.
  std::string_view Ahead(size_t size) {
    Fill(size);
    return text_.substr(pos_, size);
  }
  void Skip(size_t count) { pos_ += count; }
  // The whole input's length when it is known (text, or a plain file on the
  // descriptor); 0 otherwise (a pipe, a terminal).
  int64_t FileSize() const {
    if (fd_ < 0) return static_cast<int64_t>(text_.size());
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
  }
  // The bytes read ahead already (more read when there are none), for
  // callers that take runs of bytes at once; empty at the end.
  std::string_view Buffered() {
    if (pos_ == text_.size()) Fill(1);
    return text_.substr(pos_);
  }

 private:
  // Makes at least `want` bytes lie ahead unless the input ends first;
  // whether any byte does.
  bool Fill(size_t want) {
    if (fd_ < 0) return pos_ < text_.size();
    size_t ahead = text_.size() - pos_;
    if (ahead >= want) return true;
    // What is left moves to the front; the block refills behind it.
    char* data = block_.data();
    std::copy(text_.begin() + static_cast<std::ptrdiff_t>(pos_), text_.end(), data);
    pos_ = 0;
    while (!at_end_ && ahead < want) {
      const ssize_t got = read(fd_, data + ahead, block_.size() - ahead);
      if (got < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno);
      }
      if (got == 0) at_end_ = true;
      ahead += static_cast<size_t>(got);
      if (ahead >= kBlockSize) break;
    }
    text_ = std::string_view(data, ahead);
    return ahead > 0;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int fd_ = -1;
  bool at_end_ = false;
  std::vector<char> block_;
};

}  // namespace quizday
