// Sharing restrictions between two processes, each with its own FileTable.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/share_locks.h"
#include "gtest/gtest.h"
#include "store/file_table.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::OtherProcess;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

// Opens QUIZDAY.DBF as file 1 and tries a read and a write: the three
// outcomes, 0 for success.
std::vector<int> OpenReadWrite(FileTable& files, Sharing sharing) {
  int open =
      ErrorOf([&] { files.OpenRecordFile(kQuestionFileName, 1, sharing); });
  if (open != 0) return {open, open, open};
  return {open, ErrorOf([&] { files.ReadRecord(1, 1); }),
          ErrorOf([&] { files.WriteRecord(1, 2); })};
}

std::vector<int> Holding(FileTable& files, Sharing sharing) {
  return {
      ErrorOf([&] { files.OpenRecordFile(kQuestionFileName, 1, sharing); })};
}

const char* Name(Sharing sharing) {
  switch (sharing) {
    case Sharing::kNone:
      return "none";
    case Sharing::kDenyRead:
      return "deny read";
    case Sharing::kDenyWrite:
      return "deny write";
  }
  return "?";
}

TEST(FileSharingTest, SecondOpenGetsWhatTheFirstAllows) {
  constexpr Sharing kNone = Sharing::kNone, kDenyRead = Sharing::kDenyRead,
                    kDenyWrite = Sharing::kDenyWrite;
  struct Case {
    Sharing holder, second;
    std::vector<int> open_read_write;
  } cases[] = {
      {kNone, kNone, {0, 0, 0}},
      {kDenyRead, kNone, {0, 70, 0}},   // left with writing only
      {kDenyWrite, kNone, {0, 0, 70}},  // left with reading only
      {kNone, kDenyRead, {70, 70, 70}},
      {kNone, kDenyWrite, {70, 70, 70}},
      {kDenyRead, kDenyRead, {70, 70, 70}},
      {kDenyWrite, kDenyWrite, {70, 70, 70}},
      {kDenyRead, kDenyWrite, {70, 70, 70}},
      {kDenyWrite, kDenyRead, {70, 70, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.holder)) + " then " + Name(c.second));
    ScopedTempDir dir;
    WriteFile(kQuestionFileName, Record("q", "a"));
    {
      // This process holds the file, another opens it...
      FileTable files;
      files.OpenRecordFile(kQuestionFileName, 1, c.holder);
      OtherProcess other(
          [&](FileTable& t) { return OpenReadWrite(t, c.second); });
      EXPECT_EQ(other.Report(), c.open_read_write);
    }
    {
      // ... and the other way round.
      OtherProcess other([&](FileTable& t) { return Holding(t, c.holder); });
      ASSERT_EQ(other.Report(), std::vector<int>{0});
      FileTable files;
      EXPECT_EQ(OpenReadWrite(files, c.second), c.open_read_write);
    }
  }
}

TEST(FileSharingTest, RestrictionEndsWithTheClose) {
  ScopedTempDir dir;
  FileTable files;
  {
    OtherProcess other(
        [](FileTable& t) { return Holding(t, Sharing::kDenyWrite); });
    other.Report();
    EXPECT_EQ(OpenReadWrite(files, Sharing::kDenyRead),
              (std::vector<int>{70, 70, 70}));
  }
  EXPECT_EQ(OpenReadWrite(files, Sharing::kDenyRead),
            (std::vector<int>{0, 0, 0}));
}

TEST(FileSharingTest, ClosingAnotherDescriptorKeepsTheRestriction) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("q", "a"));
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1, Sharing::kDenyRead);
  // Opens and closes of the same file beside it must not drop its locks.
  files.OpenTextFile(kQuestionFileName, 2, TextMode::kInput);
  files.CloseFile(2);
  files.OpenRecordFile(kQuestionFileName, 3);
  files.CloseFile(3);
  OtherProcess other(
      [](FileTable& t) { return OpenReadWrite(t, Sharing::kNone); });
  EXPECT_EQ(other.Report(), (std::vector<int>{0, 70, 0}));
}

TEST(FileSharingTest, ExclusiveLockIsRefusedWhileAnotherHoldsTheFile) {
  ScopedTempDir dir;
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 2, Sharing::kDenyWrite);
  {
    OtherProcess other(
        [](FileTable& t) { return OpenReadWrite(t, Sharing::kNone); });
    EXPECT_EQ(other.Report(), (std::vector<int>{0, 0, 70}));
    EXPECT_EQ(ErrorOf([&] { files.LockExclusively(2); }), kPermissionDenied);
    files.ReadRecord(2, 1);
    files.WriteRecord(2, 1);
  }
  files.LockExclusively(2);
  OtherProcess other(
      [](FileTable& t) { return OpenReadWrite(t, Sharing::kNone); });
  EXPECT_EQ(other.Report(), (std::vector<int>{70, 70, 70}));
}

TEST(FileSharingTest, RefusedExclusiveLockLeavesTheOpensLocksAsTheyWere) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("q", "a"));
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 2, Sharing::kNone);
  // Another open with write access only: the read byte is free, so the first
  // exclusive lock is taken before the second is refused.
  OtherProcess writer([](FileTable&) {
    const int fd = open(kQuestionFileName, O_RDWR | O_CLOEXEC);
    return std::vector<int>{SetShareLock(fd, kWriteAccessByte, F_RDLCK)};
  });
  ASSERT_EQ(writer.Report(), std::vector<int>{0});
  EXPECT_EQ(ErrorOf([&] { files.LockExclusively(2); }), kPermissionDenied);
  // Both bytes are shared again: a reader and writer still gets both.
  OtherProcess other(
      [](FileTable& t) { return OpenReadWrite(t, Sharing::kNone); });
  EXPECT_EQ(other.Report(), (std::vector<int>{0, 0, 0}));
  files.ReadRecord(2, 1);
  files.WriteRecord(2, 1);
}

// Another process packs the file over and over: it holds the file so that
// others may not write, and renames a new file over the name only once no
// other open stands beside the old one. An open that holds its restriction
// must therefore hold it on the file that has the name, also when the name
// moves between the open and the lock.
TEST(FileSharingTest, RestrictionIsHeldOnTheFileThatHasTheName) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("first", ""));
  const pid_t packer = fork();
  if (packer == 0) {
    for (;;) {
      try {
        FileTable files;
        files.OpenRecordFile(kQuestionFileName, 2, Sharing::kDenyWrite);
        WriteFile("tempfile", Record("packed", ""));
        files.LockExclusively(2);
        rename("tempfile", kQuestionFileName);
      } catch (const QuizdayError&) {
      }
    }
  }
  int held = 0, elsewhere = 0;
  for (int attempt = 0; attempt < 10000 && elsewhere == 0; ++attempt) {
    FileTable files;
    if (ErrorOf([&] {
          files.OpenRecordFile(kQuestionFileName, 1, Sharing::kDenyRead);
        }) != 0) {
      continue;
    }
    ++held;
    struct stat opened {}, named{};
    fstat(files.Descriptor(1), &opened);
    // While the restriction stands the packer cannot move the name on.
    if (stat(kQuestionFileName, &named) != 0 || named.st_ino != opened.st_ino) {
      ++elsewhere;
    }
  }
  kill(packer, SIGKILL);
  waitpid(packer, nullptr, 0);
  EXPECT_GT(held, 0);
  EXPECT_EQ(elsewhere, 0) << "of " << held << " opens";
}

TEST(FileSharingTest, ReadOnlyFileRefusesARestrictionButSharesReading) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("q", "a"));
  chmod(kQuestionFileName, 0444);
  OtherProcess other(
      [](FileTable& t) { return Holding(t, Sharing::kDenyRead); });
  EXPECT_EQ(other.Report(), std::vector<int>{75});
  FileTable files;
  EXPECT_EQ(OpenReadWrite(files, Sharing::kNone),
            (std::vector<int>{0, 0, kPathFileAccessError}));
}

}  // namespace
}  // namespace quizday
