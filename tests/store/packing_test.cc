#include "store/packing.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

// The records not deleted, in their order, whatever blocks they fall in; a
// trailing piece dropped; the mode kept; a work file left by a run cut short
// replaced, not written through.
TEST(PackingTest, KeepsTheRecordsNotDeletedInOrder) {
  ScopedTempDir dir;
  std::string records, kept;
  for (int n = 1; n <= 8000; ++n) {
    const std::string record =
        n % 3 == 0 ? Record(" deleted", "x") : Record(std::string("Q").append(std::to_string(n)), "A");
    records += record;
    if (n % 3 != 0) kept += record;
  }
  WriteFile(kQuestionFileName, records + "piece");
  fs::permissions(kQuestionFileName, fs::perms(0640));
  fs::create_directory("elsewhere");
  WriteFile("elsewhere/victim", "not ours");
  fs::create_symlink("elsewhere/victim", kWorkFileName);
  FileTable files;
  const PackResult result = PackQuestionFile(files);
  EXPECT_EQ(result.records_read, 8000);
  EXPECT_EQ(result.kept_count, 8000 - 8000 / 3);
  EXPECT_EQ(ReadFile(kQuestionFileName), kept);
  EXPECT_EQ(fs::status(kQuestionFileName).permissions(), fs::perms(0640));
  EXPECT_FALSE(fs::exists(fs::symlink_status(kWorkFileName)));
  EXPECT_EQ(ReadFile("elsewhere/victim"), "not ours");
  EXPECT_FALSE(files.IsOpen(1) || files.IsOpen(2));
}

// Blocks with nothing deleted go file to file (their disk blocks shared
// where the file system clones); blocks beside them are written. Every
// shape gives the kept records in order.
TEST(PackingTest, WholeBlocksKeptAndBlocksWithGapsMeet) {
  struct Shape {
    const char* name;
    int records;
    bool (*deleted)(int n);
  } shapes[] = {
      {"nothing deleted", 9000, [](int) { return false; }},
      {"only the last", 9000, [](int n) { return n == 9000; }},
      {"only the first", 9000, [](int n) { return n == 1; }},
      {"a gap in the second block", 12000, [](int n) { return n == 5000; }},
      {"every second", 9000, [](int n) { return n % 2 == 0; }},
  };
  for (const Shape& shape : shapes) {
    ScopedTempDir dir;
    std::string records, kept;
    int kept_count = 0;
    for (int n = 1; n <= shape.records; ++n) {
      const bool gone = shape.deleted(n);
      const std::string record =
          Record(gone ? std::string(" deleted") : std::string("Q").append(std::to_string(n)),
                 std::string("A").append(std::to_string(n)));
      records += record;
      if (!gone) {
        kept += record;
        ++kept_count;
      }
    }
    WriteFile(kQuestionFileName, records);
    FileTable files;
    const PackResult result = PackQuestionFile(files);
    EXPECT_EQ(result.kept_count, kept_count) << shape.name;
    EXPECT_TRUE(ReadFile(kQuestionFileName) == kept) << shape.name;
  }
}

}  // namespace
}  // namespace quizday
