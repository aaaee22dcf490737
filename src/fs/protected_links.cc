#include "fs/protected_links.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "fs/disk.h"

namespace quizday {
namespace {

// As many links as the system follows in one name.
constexpr int kMaxLinks = 40;
// A name that turns into a link between its check and its open is looked at
// again; this many times in a row means someone keeps doing it.
constexpr int kMaxAttempts = 8;

std::deque<std::string> SplitPath(std::string_view path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

int OpenFolder(const char* path) {
  return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The target of the link open under fd (a path-only descriptor).
bool ReadLink(int fd, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlinkat(fd, "", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Whether the group is the effective group and lists no other user as a
// member. Users who have it only as their primary group are not listed; they
// are not looked for, as that means reading every account.
bool GroupIsOursAlone(gid_t gid) {
  if (gid != getegid()) return false;
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  int result;
  while ((result = getgrgid_r(gid, &entry, buffer.data(), buffer.size(),
                              &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0 || found == nullptr || found->gr_mem == nullptr) return true;
  std::vector<char> user_buffer(16384);
  struct passwd user {};
  struct passwd* me = nullptr;
  getpwuid_r(geteuid(), &user, user_buffer.data(), user_buffer.size(), &me);
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (me == nullptr || std::strcmp(*member, me->pw_name) != 0) return false;
  }
  return true;
}

bool TrustedOwner(const struct stat& folder, uid_t owner) {
  return owner == geteuid() || owner == folder.st_uid;
}

}  // namespace

bool OthersMayWrite(const struct stat& folder) {
  if ((folder.st_mode & S_IWOTH) != 0) return true;
  return (folder.st_mode & S_IWGRP) != 0 && !GroupIsOursAlone(folder.st_gid);
}

bool LinkMayBeFollowed(const struct stat& folder, const struct stat& link) {
  return !OthersMayWrite(folder) || TrustedOwner(folder, link.st_uid);
}

bool HardLinksMayBeUsed(const struct stat& folder, const struct stat& file) {
  if (!S_ISREG(file.st_mode) || file.st_nlink <= 1) return true;
  return !OthersMayWrite(folder);
}

bool ResolvePlace(std::string_view name, Place& place) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  std::deque<std::string> parts = SplitPath(name);
  UniqueFd folder(OpenFolder(name.front() == '/' ? "/" : "."));
  if (!folder.valid()) return false;
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    struct stat folder_stat {};
    if (fstat(folder.get(), &folder_stat) != 0) return false;
    const bool last = parts.empty();
    UniqueFd entry(
        openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat entry_stat {};
    if (!entry.valid() || fstat(entry.get(), &entry_stat) != 0) {
      if (!(last && errno == ENOENT)) return false;
      // A file still to be made, in this folder.
      place.folder = std::move(folder);
      place.folder_stat = folder_stat;
      place.leaf = part;
      return true;
    }
    if (S_ISLNK(entry_stat.st_mode)) {
      if (!LinkMayBeFollowed(folder_stat, entry_stat)) {
        errno = EACCES;
        return false;
      }
      std::string target;
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return false;
      }
      if (!ReadLink(entry.get(), target)) return false;
      if (target.empty()) {
        errno = ENOENT;
        return false;
      }
      std::deque<std::string> more = SplitPath(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (target.front() == '/') {
        folder = UniqueFd(OpenFolder("/"));
        if (!folder.valid()) return false;
      }
      if (parts.empty()) {
        errno = EISDIR;  // a link to a folder where a file should be
        return false;
      }
      continue;
    }
    if (last) {
      place.folder = std::move(folder);
      place.folder_stat = folder_stat;
      place.leaf = part;
      place.leaf_exists = true;
      place.leaf_stat = entry_stat;
      return true;
    }
    if (!S_ISDIR(entry_stat.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    folder = std::move(entry);
  }
  errno = EISDIR;  // the name is a folder ("/", ".")
  return false;
}

int OpenUnderLinkRules(const std::string& name, int flags, mode_t mode) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Place place;
    if (!ResolvePlace(name, place)) return -1;
    if (place.leaf_exists && !HardLinksMayBeUsed(place.folder_stat, place.leaf_stat)) {
      errno = EACCES;
      return -1;
    }
    int fd;
    do {
      // An open that may make the file is a change to the disk.
      fd = (flags & O_CREAT) != 0
               ? Disk().openat(place.folder.get(), place.leaf.c_str(),
                               flags | O_NOFOLLOW | O_CLOEXEC, mode)
               : openat(place.folder.get(), place.leaf.c_str(),
                        flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ELOOP) continue;  // made a link since it was looked at
      return -1;
    }
    // What was opened must be what was checked: a name replaced in between
    // is looked at again.
    struct stat file {};
    if (fstat(fd, &file) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (!HardLinksMayBeUsed(place.folder_stat, file)) {
      close(fd);
      errno = EACCES;
      return -1;
    }
    if (place.leaf_exists && !SameFile(file, place.leaf_stat)) {
      close(fd);
      continue;
    }
    return fd;
  }
  errno = ELOOP;
  return -1;
}

}  // namespace quizday
