#include "keys/spill_parts.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "console/errors.h"
#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ScopedTempDir;

struct Item {
  uint64_t key;
  uint64_t order;
  bool operator==(const Item&) const = default;
};

using Parts = SpillParts<Item>;

// Every entry comes back from its part, in the order it was added there,
// whether it waited in memory or went out with a run; the folder keeps no
// name.
TEST(SpillPartsTest, EachPartGivesBackItsEntriesInOrder) {
  ScopedTempDir dir;
  std::mt19937_64 random(3);
  std::vector<std::vector<Item>> expected(Parts::kParts);
  Parts parts(5, ".");
  for (uint64_t n = 0; n < 20000; ++n) {
    const Item item{random(), n};
    const size_t part = Parts::PartOf(item.key);
    EXPECT_GE(item.key, Parts::LowestKey(part));
    EXPECT_LE(item.key, Parts::HighestKey(part));
    if (n % 1000 == 0) {
      // A run of one part goes after what the part was given so far.
      const std::vector<Item> run = {item, {item.key, n + 1000000}};
      parts.AppendRun(part, run.data(), run.size());
      expected[part].insert(expected[part].end(), run.begin(), run.end());
    } else {
      parts.Add(item.key, item);
      expected[part].push_back(item);
    }
  }
  parts.FlushAll();
  std::vector<Item> piece(7);
  for (size_t p = 0; p < Parts::kParts; ++p) {
    std::vector<Item> back;
    int64_t at = 0;
    while (const size_t got = parts.ReadItems(p, at, piece)) {
      back.insert(back.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got));
    }
    EXPECT_EQ(parts.PartEntries(p), static_cast<int64_t>(expected[p].size()));
    EXPECT_EQ(back, expected[p]) << "part " << p;
  }
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

// Parts' entries given up in memory leave every other part's as they were,
// their neighbours' included, whose room shares their first and last pages
// (a part's room here is not a whole number of pages); what they wrote out
// still reads back.
TEST(SpillPartsTest, APartGivenUpLeavesTheOthersWhole) {
  ScopedTempDir dir;
  constexpr size_t kHeld = 1001;  // 16,016 bytes of room a part
  Parts parts(kHeld, ".");
  std::vector<std::vector<Item>> held(Parts::kParts);
  // A run of each part written out, and half a room's entries held.
  for (uint64_t n = 0; n < Parts::kParts * (kHeld + kHeld / 2); ++n) {
    const Item item{(n % Parts::kParts) << 58 | n, n};
    parts.Add(item.key, item);
    std::vector<Item>& mine = held[Parts::PartOf(item.key)];
    mine.push_back(item);
    if (mine.size() % kHeld == 0) mine.clear();  // a run written out
  }
  for (const auto& [first, end] : {std::pair<size_t, size_t>{0, 1}, {5, 7},
                                   {Parts::kParts - 1, Parts::kParts}}) {
    parts.ReleaseHeldParts(first, end);
    for (size_t p = first; p < end; ++p) held[p].clear();
  }
  std::vector<Item> piece(kHeld);
  for (size_t p = 0; p < Parts::kParts; ++p) {
    const std::span<const Item> in_memory = parts.Held(p);
    EXPECT_EQ(std::vector<Item>(in_memory.begin(), in_memory.end()), held[p]) << "part " << p;
    int64_t at = 0;
    EXPECT_EQ(parts.ReadItems(p, at, piece), kHeld) << "part " << p;
  }
}

TEST(SpillPartsTest, AFolderThatCannotHoldThemFailsAtOpenAll) {
  Parts parts(4, "/nonexistent-folder");
  EXPECT_EQ(testing::ErrorOf([&] { parts.OpenAll(); }), kPathNotFound);
}

}  // namespace
}  // namespace quizday
