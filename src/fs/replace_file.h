// Replacing a file whole, the one way every file the program replaces is
// written (the bulletins, QUIZDAY.SEQ, QUIZDAY.RND, and the question file by
// packing and IMPORT). The name always holds either the old file or the whole
// new one. The calling sequence:
//
//   FileReplacement replacement(target, &files);  // checks, and the new file
//                                                 // made beside the target
//   replacement.Write(text);                      // small content, kept
//   ... or WriteAt(data, size, offset) / descriptor() for large content,
//       with WroteTo(end) for the write-behind
//   replacement.Finish();   // writes what is kept, the old file's owner and
//                           // mode, fdatasync
//   replacement.Commit();   // the name checked still ours, rename, the
//                           // folder flushed
//
// A replacement that is destroyed before its Commit removes its new file (only
// while the name still stands for it): a refusal or failure at any step
// leaves the old file as it was. CommitTogether renames finished files
// before it flushes their folders.
//
// The new file is created with O_CREAT|O_EXCL|O_NOFOLLOW, so that no existing
// name, and no link planted in its place, is ever opened instead; it is
// renamed only while its name still stands for the file this run created and
// holds open. Its owner: the old file's where the system lets this process
// give it (root, or the owner for a group of its own); otherwise whoever
// replaced it, which fchown's EPERM and EINVAL tell.
#pragma once

#include <string>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "fs/protected_links.h"

namespace quizday {

// Creates the new file `name` in `folder` (a descriptor, AT_FDCWD for the
// current folder) with mode 0600 and opens it for reading and writing. A file,
// link or anything else but a folder standing under that name is removed and
// creation tried again, a bounded number of times. -1 with errno set
// (EEXIST when the name keeps coming back).
int CreateFixedFile(int folder, const std::string& name);

// Creates a new file "." + base + ".XXXXXX" (a random tail) in `folder`, mode
// 0600, open for reading and writing, and holds a lock on it while it is
// open; `name` receives its name. -1 with errno set.
int CreateTemporaryFile(int folder, const std::string& base, std::string& name);

// Removes the files that CreateTemporaryFile made for `base` in `folder` and
// that a run which ended before renaming them left behind: ours, a minute
// old, and with nobody holding their lock.
void RemoveLeftTemporaryFiles(int folder, const std::string& base);

// Renames from_name in from_folder to to_name in to_folder, but only while
// from_name still stands for the file open as held_fd (75 when it does not),
// then, with `sync`, flushes both folders. Raises 74 across file systems, 76,
// 75 ... Gives the file the name stood for before, held (a path-only
// descriptor; none when there was none): a file renamed over is freed when
// the last hold on it goes, and freed inside the rename it holds the rename
// up, which then waits for the file system's journal (a millisecond each on
// ext4, where the rename alone takes a tenth of that).
UniqueFd RenameHeldFile(int held_fd, int from_folder, const std::string& from_name,
                        int to_folder, const std::string& to_name, bool sync = true);

// Renames the file held open as held_fd and named `from` in the current folder
// over `target`, whose links are followed under the protected-links rule: a
// link's target is replaced and the link stays.
void RenameOver(int held_fd, std::string_view from, std::string_view target);

// Why this process may not write `file`, named `name`, and the mend: whose
// it is, and `chmod g+w` for the board's group (most often a second sysop
// meets a file the first made under umask 022) or `chmod u+w` for its owner.
std::string WriteRefusalAdvice(const struct stat& file, const std::string& name);

// Flushes a folder's names to disk, where its file system can.
void SyncFolder(int folder);

// The files a run holds open, which it must not replace under itself (the
// question file under another name, say). The holder gives the one function
// that tells; no virtual call, so a table of files stays a plain value that
// can be made with no descriptor free.
class HeldFiles {
 public:
  bool Holds(dev_t device, ino_t inode) const { return holds_(*this, device, inode); }

 protected:
  using HoldsFunction = bool (*)(const HeldFiles& self, dev_t device, ino_t inode);
  explicit HeldFiles(HoldsFunction holds) : holds_(holds) {}
  ~HeldFiles() = default;

 private:
  HoldsFunction holds_;
};

struct ReplacementOptions {
  // The new file's name; empty for a hidden name of its own beside the
  // target ("." + the target's name + a random tail). A fixed name (packing's
  // and IMPORT's "tempfile") stands in the current folder, and is made anew:
  // whatever stands under it, left by a run cut short or planted, is removed
  // first. Its rename to a target on another file system is 74.
  std::string work_name;
  // The caller holds the target open with its own sharing locks and has
  // checked that it may replace it (packing and IMPORT hold the question
  // file): another run's restriction and the target's write bit are not
  // asked about.
  bool target_held = false;
};

// One file replaced whole. The checks and the new file come first, so that a
// refusal (75 for a folder, a read-only file or a refused link, 70 while
// another quizday lets nobody write it, 55 for a file that open_files holds,
// such as QUIZDAY.DBF under another name) leaves everything as it was.
class FileReplacement {
 public:
  // Checks that target (links followed under the protected-links rule) may be
  // replaced and makes its new file beside it.
  FileReplacement(std::string_view target, const HeldFiles* open_files,
                  ReplacementOptions options = {});
  // Removes the new file unless it has taken the target's name.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Adds text, and the bytes 13, 10 when asked; kept until Finish.
  void Write(std::string_view text, bool line_end = false);
  // Writes bytes at offset in the new file now. 61 on a full disk ...
  void WriteAt(const void* data, size_t size, int64_t offset);
  // The new file, for a caller that writes large content itself; what Write
  // keeps goes after it at Finish.
  int descriptor() const { return fd_.get(); }
  // The new file has been written up to `end`: each 8 MiB written is handed
  // to the disk, so that the flush of Finish waits only for the last.
  void WroteTo(int64_t end);
  // Starts the disk on everything written so far, without waiting.
  void HandToDisk();
  // Writes it all, gives the new file the old one's mode and owner and
  // flushes it to disk. 61 on a full disk, with the old file whole.
  void Finish();
  // Finish in two steps, so that the flushes of several files can wait on
  // the disk together (FinishTogether): everything written and handed to
  // the disk, then the flush.
  void WriteOut();
  void Flush();
  // Renames the finished file over the target and flushes the folder.
  void Commit();

 private:
  friend void CommitTogether(std::initializer_list<FileReplacement*> replacements);
  int WorkFolder() const {
    return work_folder_.valid() ? work_folder_.get() : place_.folder.get();
  }

  std::string target_;  // as the caller named it, for the error's text
  std::string written_name_;  // the file a write failure names
  Place place_;
  bool existed_ = false;
  struct stat old_ {};
  UniqueFd work_folder_;  // where a fixed work name stands, the current folder
  UniqueFd fd_;
  std::string temporary_name_;
  std::string content_;
  int64_t handed_to_disk_ = 0;
  bool committed_ = false;
};

// Finishes the replacements, each written out before any is flushed: the
// disk then writes them all at once, and one commit of the file system's
// journal serves them all, where flushed one by one each waits for its own.
void FinishTogether(std::initializer_list<FileReplacement*> replacements);

// Commits finished replacements in their order: every rename, then the
// flush of each folder they are in, once for all of them.
void CommitTogether(std::initializer_list<FileReplacement*> replacements);

// Writes content to a new file beside target and renames it over the target,
// keeping the old file's permission bits and owner. Raises 61, 70, 75 ... with
// the old file whole.
void ReplaceFileContent(std::string_view target, std::string_view content);

}  // namespace quizday
