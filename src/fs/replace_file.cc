#include "fs/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/share_locks.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

// A name that is taken again each time it has been removed, or a random name
// that is taken each time: someone is at work against us.
constexpr int kFixedNameAttempts = 8;
constexpr int kRandomNameAttempts = 100;
constexpr int kNewFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kTailLength = 6;
// A new file younger than this may be one whose creator has not yet taken
// its lock.
constexpr time_t kLeftAfterSeconds = 60;

// Where a file is to be made or a name looked up, a missing name is a
// missing folder on the way.
[[noreturn]] void RaisePathError(int error) {
  RaiseError(error == ENOENT ? kPathNotFound : ErrorNumberFromErrno(error));
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// 70 when another quizday holds the file open with the restriction that
// others may not write.
void RefuseWhileWriteDenied(int folder, const std::string& name) {
  const UniqueFd fd(openat(folder, name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid() && ShareLockRefused(fd.get(), kWriteAccessByte, F_RDLCK)) {
    throw QuizdayError(kPermissionDenied, "",
                       HeldByAnotherRun(ShareLockHolder(fd.get())));
  }
}

std::string UserName(uid_t uid) {
  const struct passwd* user = getpwuid(uid);
  return user != nullptr ? user->pw_name : "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const struct group* group = getgrgid(gid);
  return group != nullptr ? group->gr_name : "group " + std::to_string(gid);
}


// A new file beside the old is handed to the disk in steps of this size while
// it is written.
constexpr int64_t kWriteBehind = 8 << 20;

std::string RandomTail() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTailLength] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only names are at stake: a taken one is refused by the creation.
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(getpid() + (&byte - bytes) * 37);
    }
  }
  std::string tail;
  for (unsigned char byte : bytes) tail += kLetters[byte % (sizeof kLetters - 1)];
  return tail;
}

}  // namespace

std::string WriteRefusalAdvice(const struct stat& file, const std::string& name) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
  std::string advice = "it belongs to " + UserName(file.st_uid) + " (group " +
                       GroupName(file.st_gid) + ", mode " + mode +
                       "), and this run's user, " + UserName(geteuid()) +
                       ", may not write it";
  if (file.st_uid != geteuid()) {
    advice += "; let the board's group write it with `chmod g+w " + name +
              "`, and give the sysops umask 002 so that the files they make "
              "stay so";
  } else {
    advice += "; `chmod u+w " + name + "` lets its owner write it";
  }
  return advice;
}

void SyncFolder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno);
  const int error = Disk().fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot flush a folder; their renames are as safe as
  // they get.
  if (error != 0 && error != EINVAL && error != EROFS) RaiseErrno(error);
}

namespace {

// Flushes each folder of `folders` once, in their order: two descriptors of
// one folder take one flush (a folder that cannot be told apart is flushed
// all the same).
void SyncEachFolder(std::span<const int> folders) {
  std::vector<struct stat> flushed;
  for (const int folder : folders) {
    struct stat st {};
    const bool known = fstatat(folder, ".", &st, 0) == 0;
    if (known && std::any_of(flushed.begin(), flushed.end(),
                             [&](const struct stat& done) { return SameFile(done, st); })) {
      continue;
    }
    SyncFolder(folder);
    if (known) flushed.push_back(st);
  }
}

// After a rename: the folder the name went to, and the one it left when that
// is another.
void SyncFoldersOfRename(int from_folder, int to_folder) {
  const int folders[] = {to_folder, from_folder};
  SyncEachFolder(folders);
}

}  // namespace

int CreateFixedFile(int folder, const std::string& name) {
  for (int attempt = 0; attempt < kFixedNameAttempts;) {
    const int fd = Disk().openat(folder, name.c_str(), kNewFileFlags, 0600);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST) return -1;
    // A file left by a run that was cut short, or a link of that name, goes;
    // a folder stays (EISDIR).
    if (Disk().unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      return -1;
    }
    ++attempt;
  }
  errno = EEXIST;
  return -1;
}

int CreateTemporaryFile(int folder, const std::string& base,
                        std::string& name) {
  for (int attempt = 0; attempt < kRandomNameAttempts;) {
    name = "." + base + "." + RandomTail();
    const int fd = Disk().openat(folder, name.c_str(), kNewFileFlags, 0600);
    if (fd >= 0) {
      // Held while the file is open: a free lock on such a file means that
      // the run which made it ended without renaming it.
      SetShareLock(fd, 0, F_WRLCK);
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return -1;
    ++attempt;
  }
  errno = EEXIST;
  return -1;
}

void RemoveLeftTemporaryFiles(int folder, const std::string& base) {
  const std::string prefix = "." + base + ".";
  const int listing_fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    return;
  }
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + kTailLength ||
        name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    struct stat named {}, opened{};
    if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != geteuid() ||
        named.st_nlink != 1 || now - named.st_mtime < kLeftAfterSeconds) {
      continue;
    }
    const int fd = openat(folder, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (fstat(fd, &opened) == 0 && SameFile(named, opened) &&
        !ShareLockRefused(fd, 0, F_WRLCK)) {
      Disk().unlinkat(folder, name.c_str(), 0);
    }
    close(fd);
  }
  closedir(listing);
}

UniqueFd RenameHeldFile(int held_fd, int from_folder, const std::string& from_name,
                        int to_folder, const std::string& to_name, bool sync) {
  struct stat held {}, named{};
  if (fstat(held_fd, &held) != 0) RaiseErrno(errno);
  // Someone who may write the folder could have put another file, or a link,
  // under the name since this run made it.
  if (fstatat(from_folder, from_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(held, named)) {
    RaiseError(kPathFileAccessError);
  }
  UniqueFd replaced(
      openat(to_folder, to_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (Disk().renameat(from_folder, from_name.c_str(), to_folder,
                      to_name.c_str()) != 0) {
    RaisePathError(errno);
  }
  if (sync) SyncFoldersOfRename(from_folder, to_folder);
  return replaced;
}

void RenameOver(int held_fd, std::string_view from, std::string_view target) {
  Place place;
  if (!ResolvePlace(target, place)) RaisePathError(errno);
  RenameHeldFile(held_fd, AT_FDCWD, std::string(from), place.folder.get(),
                 place.leaf);
}

FileReplacement::FileReplacement(std::string_view target,
                                 const HeldFiles* open_files,
                                 ReplacementOptions options) try
    : target_(target),
      written_name_(options.work_name.empty() ? std::string(target)
                                              : options.work_name) {
  if (!ResolvePlace(target, place_)) RaisePathError(errno);
  const int folder = place_.folder.get();
  const char* leaf = place_.leaf.c_str();
  existed_ = fstatat(folder, leaf, &old_, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed_ && errno != ENOENT) RaiseErrno(errno);
  if (existed_) {
    // A folder, a device or a pipe is not a file to rename another over.
    if (!S_ISREG(old_.st_mode)) RaiseError(kPathFileAccessError);
    if (!HardLinksMayBeUsed(place_.folder_stat, old_)) {
      RaiseError(kPathFileAccessError);
    }
    if (open_files != nullptr && open_files->Holds(old_.st_dev, old_.st_ino)) {
      RaiseError(kFileAlreadyOpen);
    }
    if (!options.target_held) {
      // A file that could not be opened for writing is not replaced either.
      if (faccessat(folder, leaf, W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES) {
          throw QuizdayError(kPathFileAccessError, "",
                             WriteRefusalAdvice(old_, std::string(target)));
        }
        RaiseErrno(errno);
      }
      RefuseWhileWriteDenied(folder, place_.leaf);
    }
  }
  if (options.work_name.empty()) {
    RemoveLeftTemporaryFiles(folder, place_.leaf);
    fd_ = UniqueFd(CreateTemporaryFile(folder, place_.leaf, temporary_name_));
  } else {
    temporary_name_ = options.work_name;
    work_folder_ = UniqueFd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!work_folder_.valid()) RaiseErrno(errno);
    fd_ = UniqueFd(CreateFixedFile(work_folder_.get(), temporary_name_));
  }
  if (!fd_.valid()) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      // The file itself may be writable: it is the folder that refuses.
      throw QuizdayError(ErrorNumberFromErrno(error), "",
                         "the folder must be writable: the file is replaced "
                         "by a new one made beside it");
    }
    RaisePathError(error);
  }
} catch (QuizdayError& error) {
  NameFile(error, target);
}

FileReplacement::~FileReplacement() {
  if (committed_ || !fd_.valid()) return;
  struct stat held {}, named{};
  if (fstat(fd_.get(), &held) == 0 &&
      fstatat(WorkFolder(), temporary_name_.c_str(), &named,
              AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(held, named)) {
    Disk().unlinkat(WorkFolder(), temporary_name_.c_str(), 0);
  }
}

void FileReplacement::Write(std::string_view text, bool line_end) {
  content_ += text;
  if (line_end) content_ += "\r\n";
}

void FileReplacement::WriteAt(const void* data, size_t size, int64_t offset) {
  if (const int error =
          WriteAllAt(fd_.get(), static_cast<const char*>(data), size, offset);
      error != 0) {
    QuizdayError failure(ErrorNumberFromErrno(error));
    NameFile(failure, written_name_);
    throw failure;
  }
}

void FileReplacement::WroteTo(int64_t end) {
  if (end / kWriteBehind == handed_to_disk_ / kWriteBehind) return;
  HandToDisk();
  handed_to_disk_ = end;
}

void FileReplacement::HandToDisk() {
  // Only a head start for the flush of Finish, which still checks it all;
  // pages already on their way are passed over, and a file system that
  // cannot do this loses nothing by it.
  Disk().sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void FileReplacement::Finish() {
  WriteOut();
  Flush();
}

void FileReplacement::WriteOut() try {
  const int fd = fd_.get();
  if (!content_.empty()) {
    const int error = WriteAll(fd, content_.data(), content_.size());
    if (error != 0) RaiseErrno(error);
    content_.clear();
  }
  if (existed_ && (old_.st_uid != geteuid() || old_.st_gid != getegid())) {
    // Only root, or the owner for a group of its own, may give the file away;
    // otherwise it belongs to whoever replaced it.
    if (Disk().fchown(fd, old_.st_uid, old_.st_gid) != 0 && errno != EPERM &&
        errno != EINVAL) {
      RaiseErrno(errno);
    }
  }
  const mode_t mode = existed_ ? old_.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (Disk().fchmod(fd, mode) != 0) RaiseErrno(errno);
  HandToDisk();
} catch (QuizdayError& error) {
  NameFile(error, written_name_);
  throw;
}

void FileReplacement::Flush() try {
  // A file system that cannot flush a file says EINVAL; its files are as
  // safe as they get.
  if (Disk().fdatasync(fd_.get()) != 0 && errno != EINVAL) RaiseErrno(errno);
} catch (QuizdayError& error) {
  NameFile(error, written_name_);
  throw;
}

void FinishTogether(std::initializer_list<FileReplacement*> replacements) {
  for (FileReplacement* replacement : replacements) replacement->WriteOut();
  for (FileReplacement* replacement : replacements) replacement->Flush();
}

void FileReplacement::Commit() { CommitTogether({this}); }

void CommitTogether(std::initializer_list<FileReplacement*> replacements) {
  // Every rename before any folder is flushed: the moment in which one name
  // holds its new file and another its old one is a few calls long, and a
  // folder's flush is a commit of the file system's journal, which one
  // flush can do for all. The old files are let go once the folders are
  // flushed.
  std::vector<UniqueFd> replaced;
  std::vector<int> folders;
  for (FileReplacement* replacement : replacements) {
    replaced.push_back(RenameHeldFile(replacement->fd_.get(), replacement->WorkFolder(),
                                      replacement->temporary_name_,
                                      replacement->place_.folder.get(),
                                      replacement->place_.leaf, /*sync=*/false));
    replacement->committed_ = true;
    folders.push_back(replacement->place_.folder.get());
    folders.push_back(replacement->WorkFolder());
  }
  SyncEachFolder(folders);
  for (FileReplacement* replacement : replacements) replacement->fd_ = UniqueFd();
}

void ReplaceFileContent(std::string_view target, std::string_view content) {
  FileReplacement replacement(target, nullptr);
  replacement.Write(content);
  replacement.Finish();
  replacement.Commit();
}

}  // namespace quizday
