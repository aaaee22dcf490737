#include "fs/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "store/file_table.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::OtherProcess;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t ModeOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReplaceFileTest, ReplacesContentAndKeepsPermissionBits) {
  ScopedTempDir dir;
  WriteFile(kAnswerBulletinName, "old answer, longer than the new one");
  chmod(kAnswerBulletinName, 0640);
  ReplaceFileContent(kAnswerBulletinName, "new\r\n");
  EXPECT_EQ(ReadFile(kAnswerBulletinName), "new\r\n");
  EXPECT_EQ(ModeOf(kAnswerBulletinName), 0640u);
  EXPECT_EQ(Names("."), std::set<std::string>{kAnswerBulletinName});
}

TEST(ReplaceFileTest, MissingFileIsCreatedWithTheUsualMode) {
  ScopedTempDir dir;
  mode_t mask = umask(022);
  ReplaceFileContent(kQuestionBulletinName, "q");
  umask(mask);
  EXPECT_EQ(ReadFile(kQuestionBulletinName), "q");
  EXPECT_EQ(ModeOf(kQuestionBulletinName), 0644u);
}

TEST(ReplaceFileTest, LinkStaysAndItsTargetIsReplaced) {
  ScopedTempDir dir;
  fs::create_directory("boards");
  WriteFile("boards/today.que", "old");
  fs::create_symlink("boards/today.que", "middle");
  fs::create_symlink("middle", kQuestionBulletinName);

  ReplaceFileContent(kQuestionBulletinName, "new");
  EXPECT_TRUE(fs::is_symlink(kQuestionBulletinName));
  EXPECT_TRUE(fs::is_symlink("middle"));
  EXPECT_EQ(ReadFile("boards/today.que"), "new");
  EXPECT_EQ(Names("boards"), std::set<std::string>{"today.que"});

  WriteFile("work", "renamed");
  const int work = open("work", O_RDONLY);
  RenameOver(work, "work", kQuestionBulletinName);
  close(work);
  EXPECT_TRUE(fs::is_symlink(kQuestionBulletinName));
  EXPECT_EQ(ReadFile("boards/today.que"), "renamed");
  EXPECT_FALSE(fs::exists("work"));
}

TEST(ReplaceFileTest, FullDiskLeavesTheOldFileWholeAndNoTemporaryFile) {
  ScopedTempDir dir;
  WriteFile(kSequenceFileName, " 3 \r\nold\r\n");
  int error;
  {
    testing::FileSizeLimit limit(4096);
    error = ErrorOf(
        [] { ReplaceFileContent(kSequenceFileName, std::string(10000, 'x')); });
  }
  EXPECT_EQ(error, kDiskFull);
  EXPECT_EQ(ReadFile(kSequenceFileName), " 3 \r\nold\r\n");
  EXPECT_EQ(Names("."), std::set<std::string>{kSequenceFileName});
}

TEST(ReplaceFileTest, RefusedReplacementsChangeNothing) {
  ScopedTempDir dir;
  fs::create_directory(kAnswerBulletinName);
  EXPECT_EQ(ErrorOf([] { ReplaceFileContent(kAnswerBulletinName, "x"); }),
            kPathFileAccessError);
  EXPECT_TRUE(fs::is_directory(kAnswerBulletinName));
  EXPECT_EQ(ErrorOf([] { ReplaceFileContent("missing/dir/file", "x"); }),
            kPathNotFound);

  // Another quizday holds the file and lets nobody write it.
  WriteFile(kQuestionFileName, "records");
  {
    OtherProcess other([](FileTable& files) {
      files.OpenRecordFile(kQuestionFileName, 1, Sharing::kDenyWrite);
      return std::vector<int>{0};
    });
    other.Report();
    EXPECT_EQ(ErrorOf([] { ReplaceFileContent(kQuestionFileName, "x"); }),
              kPermissionDenied);
  }
  EXPECT_EQ(ReadFile(kQuestionFileName), "records");
  EXPECT_EQ(Names("."),
            (std::set<std::string>{kAnswerBulletinName, kQuestionFileName}));
}

TEST(ReplaceFileTest, ReadOnlyFileIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ScopedTempDir dir;
  WriteFile(kSequenceFileName, "old");
  chmod(kSequenceFileName, 0444);
  EXPECT_EQ(ErrorOf([] { ReplaceFileContent(kSequenceFileName, "new"); }),
            kPathFileAccessError);
  EXPECT_EQ(ReadFile(kSequenceFileName), "old");
}


TEST(WorkFileTest, WhateverStandsUnderTheNameIsRemovedNeverOpened) {
  ScopedTempDir dir;
  fs::create_directory("elsewhere");
  WriteFile("elsewhere/victim", "not ours");
  for (const char* planted : {"a stale file", "a link", "a dangling link"}) {
    SCOPED_TRACE(planted);
    std::error_code ignored;
    fs::remove(kWorkFileName, ignored);
    if (std::string(planted) == "a stale file") {
      WriteFile(kWorkFileName, "left by a run cut short");
    } else {
      fs::create_symlink(std::string(planted) == "a link" ? "elsewhere/victim"
                                                          : "elsewhere/none",
                         kWorkFileName);
    }
    const int fd = CreateFixedFile(AT_FDCWD, kWorkFileName);
    ASSERT_GE(fd, 0);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::is_symlink(kWorkFileName));
    EXPECT_EQ(ReadFile("elsewhere/victim"), "not ours");
    EXPECT_FALSE(fs::exists("elsewhere/none"));
  }
  fs::remove(kWorkFileName);
  fs::create_directory(kWorkFileName);
  EXPECT_LT(CreateFixedFile(AT_FDCWD, kWorkFileName), 0);
  EXPECT_EQ(errno, EISDIR);
}

TEST(WorkFileTest, OnlyTheFileStillHeldUnderItsNameIsRenamed) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, "old records");
  const int fd = CreateFixedFile(AT_FDCWD, kWorkFileName);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "packed", 6), 6);
  // Someone puts another file, then a link, under the name.
  for (bool as_link : {false, true}) {
    fs::remove(kWorkFileName);
    if (as_link) {
      fs::create_symlink("elsewhere", kWorkFileName);
    } else {
      WriteFile(kWorkFileName, "planted");
    }
    EXPECT_EQ(ErrorOf([&] { RenameOver(fd, kWorkFileName, kQuestionFileName); }),
              kPathFileAccessError);
    EXPECT_EQ(ReadFile(kQuestionFileName), "old records");
  }
  close(fd);
}

TEST(WorkFileTest, AReplacementNotCommittedLeavesTheOldFileAndNoOther) {
  ScopedTempDir dir;
  WriteFile(kQuestionBulletinName, "old question");
  WriteFile(kAnswerBulletinName, "old answer");
  {
    FileReplacement question(kQuestionBulletinName, nullptr);
    question.Write("new question", true);
    question.Finish();
    FileReplacement answer(kAnswerBulletinName, nullptr);
    answer.Write("new answer", true);
    // Given up before the renames: both old files stay.
  }
  EXPECT_EQ(ReadFile(kQuestionBulletinName), "old question");
  EXPECT_EQ(ReadFile(kAnswerBulletinName), "old answer");
  EXPECT_EQ(Names("."), (std::set<std::string>{kAnswerBulletinName,
                                               kQuestionBulletinName}));
}

TEST(WorkFileTest, AFileOpenInTheTableIsNotReplaced) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, std::string(300, 'q'));
  fs::create_symlink(kQuestionFileName, kAnswerBulletinName);
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  EXPECT_EQ(ErrorOf([&] { FileReplacement(kAnswerBulletinName, &files); }),
            kFileAlreadyOpen);
  EXPECT_EQ(ReadFile(kQuestionFileName), std::string(300, 'q'));
}

TEST(WorkFileTest, TemporaryFilesLeftByAnEndedRunAreRemoved) {
  ScopedTempDir dir;
  const struct timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0},
                                          {time(nullptr) - 3600, 0}};
  auto make = [&](bool old, bool keep_open) {
    std::string name;
    const int fd = CreateTemporaryFile(AT_FDCWD, kQuestionBulletinName, name);
    EXPECT_GE(fd, 0);
    if (old) utimensat(AT_FDCWD, name.c_str(), an_hour_ago, 0);
    if (!keep_open) close(fd);
    return std::pair<std::string, int>(name, keep_open ? fd : -1);
  };
  const auto left = make(true, false);
  const auto held = make(true, true);     // its run is still at work
  const auto young = make(false, false);  // its run may not hold it yet
  WriteFile(".QUIZDAY.QUE.notours", "x");
  utimensat(AT_FDCWD, ".QUIZDAY.QUE.notours", an_hour_ago, 0);
  ReplaceFileContent(kQuestionBulletinName, "new");
  EXPECT_EQ(Names("."),
            (std::set<std::string>{kQuestionBulletinName, held.first,
                                   young.first, ".QUIZDAY.QUE.notours"}));
  EXPECT_FALSE(fs::exists(left.first));
  close(held.second);
}

}  // namespace
}  // namespace quizday
