#include "fs/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/replace_file.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

constexpr char kBaseName[] = "spool";

}  // namespace

int OpenUnnamedFile(const char* folder) {
  const int fd =
      Disk().openat(AT_FDCWD, folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Older kernels refuse the flag with EISDIR, some file systems with EINVAL.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

SpoolFile::SpoolFile(size_t buffer_size, std::string folder)
    : folder_(std::move(folder)), buffer_size_(buffer_size) {}

void SpoolFile::Open() {
  if (fd_.valid()) return;
  int fd = OpenUnnamedFile(folder_.c_str());
  if (fd < 0 && errno == EOPNOTSUPP) {
    const UniqueFd folder(open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) RaiseCreateError(errno);
    RemoveLeftTemporaryFiles(folder.get(), kBaseName);
    std::string name;
    fd = CreateTemporaryFile(folder.get(), kBaseName, name);
    if (fd >= 0 && Disk().unlinkat(folder.get(), name.c_str(), 0) != 0) {
      const int error = errno;
      close(fd);
      RaiseErrno(error);
    }
  }
  if (fd < 0) RaiseCreateError(errno);
  fd_ = UniqueFd(fd);
}

void SpoolFile::AppendUnbuffered(const void* data, size_t size) {
  Flush();
  Open();
  if (const int error =
          WriteAllAt(fd_.get(), static_cast<const char*>(data), size, written_);
      error != 0) {
    RaiseErrno(error);
  }
  written_ += static_cast<int64_t>(size);
}

void SpoolFile::Append(const void* data, size_t size) {
  if (buffer_.size() + size > buffer_size_) Flush();
  if (size > buffer_size_) {
    AppendUnbuffered(data, size);
    return;
  }
  if (buffer_.capacity() == 0) buffer_.reserve(buffer_size_);
  const char* bytes = static_cast<const char*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void SpoolFile::Flush() {
  if (!buffer_.empty()) {
    Open();
    if (const int error =
            WriteAllAt(fd_.get(), buffer_.data(), buffer_.size(), written_);
        error != 0) {
      RaiseErrno(error);
    }
    written_ += static_cast<int64_t>(buffer_.size());
  }
  std::vector<char>().swap(buffer_);
}

void SpoolFile::Truncate(int64_t size) {
  if (size >= written_) {
    buffer_.resize(static_cast<size_t>(size - written_));
    return;
  }
  buffer_.clear();
  if (Disk().ftruncate(fd_.get(), size) != 0) RaiseErrno(errno);
  written_ = size;
}

size_t SpoolFile::ReadAt(int64_t offset, void* data, size_t size) const {
  if (!fd_.valid() || offset >= written_) return 0;
  return ReadAllAt(fd_.get(), static_cast<char*>(data), size, offset);
}

}  // namespace quizday
