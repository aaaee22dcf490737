// Scratch space on disk for work that would not fit in memory: a file with
// no name in the current folder (or another folder given), gone with its
// descriptor however the run ends, even by a kill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/protected_links.h"

namespace quizday {

// Opens a new file with no name in `folder` for reading and writing. -1 with
// errno set: EOPNOTSUPP where the folder's file system makes no such files
// (an older kernel or another file system), for the caller to make a named
// one and remove its name at once.
int OpenUnnamedFile(const char* folder);

// Where the folder's file system cannot make a file without a name, a new
// one is made as CreateTemporaryFile makes them (replace_file.h), under the
// base name "spool", and unlinked at once; one that a run killed between the
// two leaves goes when a later run makes its own.
class SpoolFile {
 public:
  // Appends are kept in a buffer of `buffer_size` bytes; the file is made in
  // `folder` at the first write that does not fit.
  explicit SpoolFile(size_t buffer_size, std::string folder = ".");
  SpoolFile(SpoolFile&&) = default;
  SpoolFile& operator=(SpoolFile&&) = default;

  void Append(const void* data, size_t size);
  // Appends straight to the file, after what the buffer holds, making no
  // buffer.
  void AppendUnbuffered(const void* data, size_t size);
  // Bytes appended, those still in the buffer with them.
  int64_t size() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  // Writes what the buffer holds and frees it; Append may follow.
  void Flush();
  // Makes the file now, unless it is made already: a failure to make one
  // shows here, before anything is written.
  void Open();
  // Cuts the content back to its first `size` bytes.
  void Truncate(int64_t size);
  // The file, once made, for writing in place (WriteAllAt) from several
  // threads, and reading back with ReadAllAt: appends do not see those.
  int descriptor() const { return fd_.get(); }
  // Up to `size` bytes from `offset`, after a Flush; fewer at the end.
  size_t ReadAt(int64_t offset, void* data, size_t size) const;
  // The whole items from `at` on, as many as `items` holds, with `at` moved
  // past them; how many, 0 at the end.
  template <typename T>
  size_t ReadItems(int64_t& at, std::vector<T>& items) const {
    const size_t got =
        ReadAt(at, items.data(), items.size() * sizeof(T)) / sizeof(T);
    at += static_cast<int64_t>(got * sizeof(T));
    return got;
  }

 private:
  std::string folder_;
  UniqueFd fd_;
  size_t buffer_size_;
  std::vector<char> buffer_;
  int64_t written_ = 0;
};

}  // namespace quizday
