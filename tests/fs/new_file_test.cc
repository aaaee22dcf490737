#include "fs/new_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

// A file is made only where no name stands; whatever stands there, a
// dangling link too, is left exactly as it was.
TEST(NewFileTest, MadeOnlyWhereNoNameStands) {
  ScopedTempDir dir;
  EXPECT_EQ(MakeFileIfMissing("new", "content\r\n"), NewFile::kMade);
  EXPECT_EQ(ReadFile("new"), "content\r\n");
  EXPECT_EQ(MakeFileIfMissing("new", "other"), NewFile::kAlreadyThere);
  EXPECT_EQ(ReadFile("new"), "content\r\n");

  fs::create_symlink("nowhere", "dangling");
  EXPECT_EQ(MakeFileIfMissing("dangling", "x"), NewFile::kAlreadyThere);
  EXPECT_FALSE(fs::exists("nowhere"));
  fs::create_directory("folder");
  EXPECT_EQ(MakeFileIfMissing("folder", "x"), NewFile::kAlreadyThere);
  EXPECT_TRUE(fs::is_directory("folder"));
}

}  // namespace
}  // namespace quizday
