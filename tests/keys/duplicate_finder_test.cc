#include "keys/duplicate_finder.h"

#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

// Earlier hashes, then new ones, some of them repeats; every memory size
// must give the repeats a set of all hashes finds. The small ones spill
// while the earlier hashes come, spill midway, sort a part in many ranges
// (room for 16 entries) and list the repeats through many windows.
TEST(DuplicateFinderTest, EveryMemorySizeFindsTheSameRepeats) {
  testing::ScopedTempDir dir;
  struct Case {
    const char* name;
    int earlier, added;
    int repeat_every;  // a repeat of a random earlier hash every so many
    int same;          // of which this many in a row are one hash
  };
  const Case cases[] = {
      {"none", 50, 3000, 0, 0},
      {"some", 400, 3000, 7, 1},
      {"all", 200, 2000, 1, 1},
      {"one hash many times", 10, 3000, 2, 1500},
  };
  for (const Case& c : cases) {
    std::mt19937_64 random(11);
    std::vector<uint64_t> earlier, added;
    for (int i = 0; i < c.earlier; ++i) earlier.push_back(random());
    earlier.push_back(earlier.front());  // a repeat among the earlier ones
    std::vector<uint64_t> all = earlier;
    for (int i = 0; i < c.added; ++i) {
      uint64_t h = random();
      if (c.same > 0 && i < c.same) {
        h = all.front();
      } else if (c.repeat_every > 0 && i % c.repeat_every == 0) {
        h = all[random() % all.size()];
      }
      added.push_back(h);
      all.push_back(h);
    }
    std::set<uint64_t> seen(earlier.begin(), earlier.end());
    std::vector<int64_t> expected;  // the repeats' places among the added
    for (size_t i = 0; i < added.size(); ++i) {
      if (!seen.insert(added[i]).second) expected.push_back(static_cast<int64_t>(i));
    }
    for (size_t memory : {DuplicateFinder::kDefaultMemory, size_t{0}, size_t{100},
                          size_t{3000}, size_t{40000}}) {
      SCOPED_TRACE(std::string(c.name) + ", memory " + std::to_string(memory));
      DuplicateFinder finder(memory);
      for (uint64_t h : earlier) finder.AddEarlier(h);
      std::vector<int64_t> found, pending;
      for (size_t i = 0; i < added.size(); ++i) {
        switch (finder.Add(added[i])) {
          case DuplicateFinder::Verdict::kNew: break;
          case DuplicateFinder::Verdict::kRepeat:
            found.push_back(static_cast<int64_t>(i));
            break;
          case DuplicateFinder::Verdict::kPending:
            pending.push_back(static_cast<int64_t>(i));
            break;
        }
      }
      if (memory <= 100) {
        EXPECT_TRUE(finder.spilled());
      } else if (memory == DuplicateFinder::kDefaultMemory) {
        EXPECT_FALSE(finder.spilled());
      }
      EXPECT_EQ(finder.pending(), std::ssize(pending));
      const int64_t repeats = finder.Resolve();
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<int64_t> listed = found;
        for (int64_t n = finder.NextRepeat(); n >= 0; n = finder.NextRepeat()) {
          ASSERT_LT(n, std::ssize(pending));
          listed.push_back(pending[static_cast<size_t>(n)]);
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(finder.NextRepeat(), -1);
        finder.RewindRepeats();
      }
      EXPECT_EQ(repeats + std::ssize(found), std::ssize(expected));
    }
  }
  // The scratch files have no names.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quizday
