#include "store/hash_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace quizday {
namespace {

using Entry = HashSorter::Entry;

std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> Sorted(HashSorter& sorter) {
  std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> out;
  sorter.Finish([&](const Entry& e) { out.emplace_back(e.hash, e.first_record, e.count); });
  return out;
}

// With a buffer of a few entries the sorter writes runs to its work file
// and merges them: the result is the same sort of every entry.
TEST(HashSorterTest, RunsThroughTheWorkFileMergeToOneSortedList) {
  std::mt19937_64 random(7);
  for (const size_t buffer : {size_t{4}, size_t{97}, size_t{1} << 12}) {
    HashSorter sorter(100000, buffer);
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> expected;
    uint64_t last = 1;
    for (uint32_t record = 1; record <= 20000; ++record) {
      // Few distinct hashes, spread over the top bits: many repeats, though
      // none next to its like, which would join the entry before.
      const uint64_t hash = (random() % 3000) * 0x9E3779B97F4A7C15ull;
      if (hash == last) continue;
      last = hash;
      sorter.Add(hash, record);
      expected.emplace_back(hash, record, 1);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(sorter.complete());
    EXPECT_EQ(Sorted(sorter), expected) << buffer;
  }
}

TEST(HashSorterTest, EqualRecordsInARowBecomeOneEntry) {
  HashSorter sorter(10, 4);
  sorter.Add(5, 1);
  sorter.Add(5, 2);
  sorter.Add(5, 3, 1000);  // a run of equal records counted at once
  sorter.Add(9, 1003);
  sorter.Add(5, 1004);  // not next to the run: an entry of its own
  EXPECT_EQ(sorter.entries(), 3u);
  using T = std::tuple<uint64_t, uint32_t, uint32_t>;
  EXPECT_EQ(Sorted(sorter), (std::vector<T>{{5, 1, 1002}, {5, 1004, 1}, {9, 1003, 1}}));
}

TEST(HashSorterTest, NoWorkFileLeavesTheFirstEntriesAndSaysWhy) {
  ::setenv("TMPDIR", "/nonexistent-folder", 1);
  HashSorter sorter(10, 2);
  for (uint32_t record = 1; record <= 5; ++record) sorter.Add(record * 11, record);
  ::unsetenv("TMPDIR");
  EXPECT_FALSE(sorter.complete());
  EXPECT_NE(sorter.problem().find("work file"), std::string::npos) << sorter.problem();
  EXPECT_EQ(Sorted(sorter).size(), 2u);
}

}  // namespace
}  // namespace quizday
