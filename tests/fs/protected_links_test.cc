#include "fs/protected_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fs/replace_file.h"
#include "gtest/gtest.h"
#include "store/file_table.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

constexpr uid_t kRoot = 0;
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct LinkCase {
  const char* name;
  mode_t folder_mode;
  uid_t folder_owner;
  gid_t folder_group;
  bool hard;        // a second hard link, else a symbolic link
  uid_t owner;      // of the symbolic link, or of the hard-linked file
  bool followed;
};

// The folder "board" holds the name "entry": a link to elsewhere/target.
TEST(ProtectedLinksTest, LinksInAFolderOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const LinkCase cases[] = {
      {"private folder, another user's link", 0755, kRoot, 0, false, kNobody, true},
      {"sticky 1777, our own link", 01777, kRoot, 0, false, kRoot, true},
      {"sticky 1777, another user's link", 01777, kRoot, 0, false, kNobody, false},
      {"sticky 1777, the folder owner's link", 01777, kDaemon, 0, false, kDaemon, true},
      {"0777 without sticky, another user's link", 0777, kRoot, 0, false, kNobody, false},
      {"0775 for a group not ours, another user's link", 0775, kRoot, kNoGroup, false,
       kNobody, false},
      {"0775 for our own group, another user's link", 0775, kRoot, 0, false, kNobody, true},
      {"sticky 1777, hard link to another user's file", 01777, kRoot, 0, true, kDaemon,
       false},
      // Anyone who may write the folder can link our own private file there.
      {"sticky 1777, hard link to our own file", 01777, kRoot, 0, true, kRoot, false},
      {"sticky 1777 of ours, hard link to the owner's file", 01777, kDaemon, 0, true,
       kDaemon, false},
      {"private folder, hard link to our own file", 0755, kRoot, 0, true, kRoot, true},
      {"private folder, hard link to another user's file", 0755, kRoot, 0, true, kDaemon,
       true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    fs::create_directory("elsewhere");
    WriteFile("elsewhere/target", "private");
    fs::create_directory("board");
    ASSERT_EQ(chown("board", c.folder_owner, c.folder_group), 0);
    ASSERT_EQ(chmod("board", c.folder_mode), 0);
    if (c.hard) {
      ASSERT_EQ(chown("elsewhere/target", c.owner, c.owner), 0);
      ASSERT_EQ(link("elsewhere/target", "board/entry"), 0);
    } else {
      ASSERT_EQ(symlink("../elsewhere/target", "board/entry"), 0);
      ASSERT_EQ(lchown("board/entry", c.owner, c.owner), 0);
    }

    errno = 0;
    const int fd = OpenUnderLinkRules("board/entry", O_RDONLY);
    EXPECT_EQ(fd >= 0, c.followed);
    if (fd >= 0) close(fd);
    if (c.followed) continue;
    EXPECT_EQ(errno, EACCES);
    // Through the file table and a replacement: 75, and nothing changes.
    FileTable files;
    EXPECT_EQ(ErrorOf([&] { files.OpenRecordFile("board/entry", 1); }),
              kPathFileAccessError);
    EXPECT_EQ(ErrorOf([] { ReplaceFileContent("board/entry", "new"); }),
              kPathFileAccessError);
    EXPECT_EQ(ReadFile("elsewhere/target"), "private");
    EXPECT_EQ(fs::hard_link_count("elsewhere/target"), c.hard ? 2u : 1u);
  }
}

TEST(ProtectedLinksTest, ALinkOnTheWayIsCheckedInItsOwnFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  ScopedTempDir dir;
  fs::create_directories("elsewhere/inner");
  WriteFile("elsewhere/inner/target", "private");
  fs::create_directory("board");
  chmod("board", 01777);
  ASSERT_EQ(symlink("../elsewhere/inner", "board/sub"), 0);
  ASSERT_EQ(lchown("board/sub", kNobody, kNobody), 0);
  EXPECT_LT(OpenUnderLinkRules("board/sub/target", O_RDONLY), 0);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(lchown("board/sub", kRoot, kRoot), 0);
  const int fd = OpenUnderLinkRules("board/sub/target", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(ProtectedLinksTest, ResolvesLinksAndLoops) {
  ScopedTempDir dir;
  fs::create_directory("boards");
  WriteFile("boards/today.que", "old");
  fs::create_symlink("boards/today.que", "middle");
  fs::create_symlink("middle", "entry");
  fs::create_symlink("boards/missing", "dangling");
  fs::create_symlink("loop", "loop");
  Place place;
  ASSERT_TRUE(ResolvePlace("entry", place));
  EXPECT_EQ(place.leaf, "today.que");
  ASSERT_TRUE(ResolvePlace("dangling", place));  // a file still to be made
  EXPECT_EQ(place.leaf, "missing");
  EXPECT_FALSE(ResolvePlace("loop", place));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(ResolvePlace("nowhere/file", place));
  EXPECT_EQ(errno, ENOENT);
  // A file made through a dangling link is made where the link points.
  const int fd = OpenUnderLinkRules("dangling", O_WRONLY | O_CREAT);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(fs::is_regular_file("boards/missing"));
}

}  // namespace
}  // namespace quizday
