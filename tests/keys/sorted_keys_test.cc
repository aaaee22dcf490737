#include "keys/sorted_keys.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace quizday {
namespace {

// Every listed key is found and no other, whatever the buckets look like:
// even, all in one bucket (past the compared window), at the very end.
TEST(SortedKeysTest, FindsExactlyTheListedKeys) {
  std::vector<std::vector<uint64_t>> lists;
  lists.push_back({});
  lists.push_back({7});
  lists.push_back({3, 9, 27, 81, 243});  // shorter than one look-up's reach
  std::vector<uint64_t> even, crowded, top;
  for (uint64_t i = 1; i <= 5000; ++i) even.push_back(i * 0x0003456789ABCDEFull);
  for (uint64_t i = 1; i <= 300; ++i) crowded.push_back(i * 3);
  for (uint64_t i = 0; i < 40; ++i) top.push_back(~uint64_t{0} - 2 * i);
  std::sort(top.begin(), top.end());
  lists.push_back(even);
  lists.push_back(crowded);
  lists.push_back(top);
  for (const std::vector<uint64_t>& list : lists) {
    const SortedKeys asked(list);
    for (uint64_t key : list) {
      EXPECT_TRUE(asked.Contains(key)) << key;
      EXPECT_FALSE(asked.Contains(key + 1)) << key + 1;
      EXPECT_FALSE(asked.Contains(key - 1)) << key - 1;
    }
    EXPECT_FALSE(asked.Contains(0));
  }
  // Keys of one narrow range, its width split among the buckets.
  const uint64_t low = uint64_t{5} << 58, high = low + (uint64_t{1} << 40);
  std::vector<uint64_t> part;
  for (uint64_t i = 1; i <= 3000; ++i) part.push_back(low + i * 0x12345679ull);
  const SortedKeys asked(part, low, high);
  for (uint64_t key : part) {
    EXPECT_TRUE(asked.Contains(key)) << key;
    EXPECT_FALSE(asked.Contains(key + 1)) << key + 1;
  }
  EXPECT_FALSE(asked.Contains(low));
  EXPECT_FALSE(asked.Contains(high));
}

}  // namespace
}  // namespace quizday
