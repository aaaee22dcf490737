// Following links only where nobody else could have planted them.
//
// In a folder that another user may write (world-writable, or group-writable
// for a group that is not ours alone; sticky or not), a symbolic link is
// followed only when it belongs to the effective user or to the folder's
// owner, whatever the system's own protected_symlinks setting says. In such a
// folder a file with more than one hard link is not used at all, whoever owns
// it: anyone who may write the folder can link another user's private file
// into it, and it would then belong to that user. (A board shares a file
// with another board through a symbolic link of its own.) Everywhere else
// links are followed as the system follows them.
//
// A name is resolved part by part with descriptors, so that the folder that
// is checked is the one the file is then opened in, and every rule is
// applied before the file is opened: the open of a pipe alone tells its
// writer. A refused link is EACCES (error 75), too many links ELOOP (error
// 76).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "fs/unique_fd.h"

namespace quizday {

// Where a name finally stands once its links are followed: the folder that
// holds the file (a path-only descriptor) and the file's name in it, which
// may not exist yet.
struct Place {
  UniqueFd folder;
  struct stat folder_stat {};
  std::string leaf;
  // What stands under the leaf, when something does; its links not followed.
  bool leaf_exists = false;
  struct stat leaf_stat {};
};

// Whether another user may add names to this folder.
bool OthersMayWrite(const struct stat& folder);
// The rule for a symbolic link found in this folder.
bool LinkMayBeFollowed(const struct stat& folder, const struct stat& link);
// The rule for a file found in this folder: one hard link, or a folder that
// only trusted users may write.
bool HardLinksMayBeUsed(const struct stat& folder, const struct stat& file);

// Resolves name under the rule. False with errno set when it cannot.
bool ResolvePlace(std::string_view name, Place& place);

// open(2) under the rule: every link on the way and the file's hard links are
// checked. -1 with errno set, as open.
int OpenUnderLinkRules(const std::string& name, int flags, mode_t mode = 0666);

}  // namespace quizday
