/*
 * Swaps a file's content in a single rename, so the name never shows a half-written file.
 * ReplaceFileContent follows symbolic links to the real path, checks that an old file may be
 * written, fills a temporary file in the same directory, then renames it over the path and flushes
 * the directory. An error raised before the rename leaves the old file untouched, and the
 * temporary file's destructor removes the partial copy. RenameOver does only the last steps, for a
 * file its caller has already written.
 */
#include "store/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/errors.h"
#include "store/share_locks.h"

namespace quizday {
namespace {

constexpr int kMaxLinkHops = 40;

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a directory.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mask can be read only by setting it, hence the second call that puts it back.
mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Whether another quizday holds the file open with the restriction that
// others may not write.
bool WriteDeniedByOthers(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool denied = ShareLockRefused(fd, kWriteAccessByte, F_RDLCK);
  close(fd);
  return denied;
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& directory, const std::string& base)
      : path_(directory + "/." + base + ".XXXXXX") {
    // mkostemp fills in the X's within path_ itself, so path() afterwards gives the real name.
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      RaiseError(errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno));
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!kept_) unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void CloseChecked() {
    int fd = fd_;
    // Cleared before closing, so that the destructor does not close the descriptor again if this
    // raises.
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

std::string ResolveLinks(std::string_view name) {
  std::string path(name);
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    // A name that does not exist is returned as it is, which lets a new file be created there.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(st.st_size) + 256);
    ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return path;
    std::string next(target.data(), static_cast<size_t>(length));
    // A relative target counts from the link's own directory: "a/b" pointing to "c" becomes "a/c".
    path = !next.empty() && next.front() == '/'
               ? next
               : DirectoryOf(path) + "/" + next;
  }
  RaiseError(kPathNotFound);  // a loop of links
}

void ReplaceFileContent(std::string_view target, std::string_view content) {
  const std::string path = ResolveLinks(target);
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) RaiseErrno(errno);
  if (exists) {
    if (S_ISDIR(old.st_mode)) RaiseError(kPathFileAccessError);
    // A file that could not be opened for writing is not replaced either.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      RaiseErrno(errno);
    }
    if (WriteDeniedByOthers(path)) RaiseError(kPermissionDenied);
  }

  TemporaryFile temporary(DirectoryOf(path), BaseNameOf(path));
  // mkostemp creates the file with mode 0600, so a new file's mode is worked out here: a umask of
  // 022 gives 0644.
  mode_t mode = exists ? old.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Only the owner's group, or root, may give the file away; the file then
    // belongs to whoever replaced it.
    if (fchown(temporary.fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM &&
        errno != EINVAL) {
      RaiseErrno(errno);
    }
  }
  // Set after fchown, which may clear the set-user-ID and set-group-ID bits.
  if (fchmod(temporary.fd(), mode) != 0) RaiseErrno(errno);

  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t wrote = write(temporary.fd(), data, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    // write may take only part of the data; the loop goes on from the first byte not taken.
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
  // Flushed and closed before the rename, so that a late write error is raised while the old file
  // still has its name.
  if (fsync(temporary.fd()) != 0) RaiseErrno(errno);
  temporary.CloseChecked();

  if (rename(temporary.path().c_str(), path.c_str()) != 0) RaiseErrno(errno);
  temporary.Keep();
  SyncDirectoryOf(path);
}

void RenameOver(std::string_view from, std::string_view target) {
  const std::string source(from);
  const std::string path = ResolveLinks(target);
  if (rename(source.c_str(), path.c_str()) != 0) RaiseErrno(errno);
  SyncDirectoryOf(path);
}

void SyncDirectoryOf(std::string_view path) {
  const std::string directory = DirectoryOf(std::string(path));
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno);
  // errno is saved here because close may change it.
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot flush a directory; their renames are as safe
  // as they get.
  if (error != 0 && error != EINVAL && error != EROFS) RaiseErrno(error);
}

}  // namespace quizday
