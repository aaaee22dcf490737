#include "fs/spool_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "console/errors.h"
#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ScopedTempDir;

// What is appended reads back, from the buffer and from the file alike; a
// cut goes back to a shorter content; no name is ever left in the folder.
TEST(SpoolFileTest, AppendsReadBackAndLeaveNoName) {
  ScopedTempDir dir;
  SpoolFile spool(16);
  std::vector<uint32_t> written;
  for (uint32_t n = 0; n < 1000; ++n) {
    spool.Append(&n, sizeof n);
    written.push_back(n);
  }
  EXPECT_EQ(spool.size(), 4000);
  spool.Truncate(2000);
  written.resize(500);
  spool.Flush();
  std::vector<uint32_t> back, piece(64);
  for (int64_t at = 0;;) {
    const size_t got = spool.ReadItems(at, piece);
    if (got == 0) break;
    back.insert(back.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got));
  }
  EXPECT_EQ(back, written);
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST(SpoolFileTest, AFolderThatIsNotThereIsError76AtOpen) {
  SpoolFile spool(0, "/nonexistent-folder");
  EXPECT_EQ(testing::ErrorOf([&] { spool.Open(); }), kPathNotFound);
}

}  // namespace
}  // namespace quizday
