#include "store/round_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

struct Expected {
  int64_t asked = 0, unasked = 0, number = 0;
  uint64_t priority = UINT64_MAX;
};

// The draw by its definition: every whole record not deleted, looked up in
// a set.
Expected Reference(const std::string& dbf, const std::set<uint64_t>& asked,
                   uint64_t seed) {
  Expected expected;
  for (size_t at = 0; at + kRecordSize <= dbf.size(); at += kRecordSize) {
    if (dbf[at] == ' ') continue;
    const auto number = static_cast<int64_t>(at / kRecordSize) + 1;
    if (asked.count(QuestionKey(dbf.data() + at))) {
      ++expected.asked;
      continue;
    }
    ++expected.unasked;
    const uint64_t priority = RecordPriority(seed, number);
    if (priority < expected.priority) {
      expected.priority = priority;
      expected.number = number;
    }
  }
  return expected;
}

// Held in memory or left in the round file and joined through scratch
// files in lots of any size, the round tells the same records asked and
// draws the same one, as its definition does; repeated and deleted records
// among them, the last key anywhere in the list.
TEST(RoundScanTest, HeldOrJoinedFromTheFileTheDrawIsTheSame) {
  ScopedTempDir dir;
  std::string dbf;
  std::vector<uint64_t> keys;
  for (int n = 1; n <= 3000; ++n) {
    const std::string record =
        n % 7 == 0 ? Record("", "")
                   : Record("Question " + std::to_string(n % 2200), "Answer");
    dbf += record;
    if (record[0] != ' ') keys.push_back(QuestionKey(record.data()));
  }
  dbf += "a piece";
  WriteFile(kQuestionFileName, dbf);
  const int fd = open(kQuestionFileName, O_RDONLY);
  const int64_t whole = 3000;

  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  // Of the file's questions none, a few, about half, all but a few, all;
  // with keys of no record.
  for (const uint64_t per_thousand : {0, 3, 500, 997, 1000}) {
    std::set<uint64_t> asked;
    for (uint64_t key : keys) {
      if (next() % 1000 < per_thousand) asked.insert(key);
    }
    for (int i = 0; i < 50; ++i) asked.insert(next());
    Round round;
    round.number = 2;
    auto last = asked.begin();
    std::advance(last, static_cast<long>(next() % asked.size()));
    round.last_key = *last;
    for (uint64_t key : asked) {
      if (key != round.last_key) round.listed.push_back(key);
    }
    WriteFile(kRoundFileName, EncodeRound(round));
    const RoundFile file = ReadRoundFile(0);
    ASSERT_TRUE(file.list_on_disk());
    ASSERT_EQ(file.list_count, asked.size() - 1);
    const std::vector<uint64_t> held(asked.begin(), asked.end());
    AskedSet in_memory;
    in_memory.keys = &held;
    AskedSet on_disk;
    on_disk.list_fd = file.list_file.get();
    on_disk.list_count = file.list_count;
    on_disk.has_extra = true;
    on_disk.extra = round.last_key;

    for (uint64_t seed = 1; seed <= 3; ++seed) {
      const Expected expected = Reference(dbf, asked, seed);
      auto check = [&](const UnaskedDraw& draw, const std::string& way) {
        EXPECT_EQ(draw.asked, expected.asked) << way;
        EXPECT_EQ(draw.unasked, expected.unasked) << way;
        EXPECT_EQ(draw.number, expected.number) << way;
        if (expected.number > 0) {
          EXPECT_EQ(draw.key, QuestionKey(dbf.data() + (expected.number - 1) * kRecordSize))
              << way;
        }
      };
      int64_t visited = 0;
      const UnaskedDraw held_draw =
          ScanRound(fd, whole, in_memory, seed, RoundLimits::For(whole),
                    [&](std::span<const KeyedRecord> records) {
                      visited += static_cast<int64_t>(records.size());
                    });
      check(held_draw, "held");
      EXPECT_EQ(visited, expected.asked + expected.unasked);
      EXPECT_EQ(held_draw.has_bytes, expected.number > 0);
      if (held_draw.has_bytes) {
        EXPECT_EQ(std::string(held_draw.bytes, kRecordSize),
                  dbf.substr(static_cast<size_t>(expected.number - 1) * kRecordSize,
                             kRecordSize));
      }
      for (const size_t join_keys : {size_t{1}, size_t{7}, size_t{1} << 18}) {
        RoundLimits limits{0, join_keys, join_keys == 1 ? size_t{1} : size_t{5}};
        const UnaskedDraw joined = ScanRound(fd, whole, on_disk, seed, limits,
                                             [](std::span<const KeyedRecord>) {});
        check(joined, "joined in lots of " + std::to_string(join_keys));
        EXPECT_FALSE(joined.has_bytes);
      }
    }
  }
  close(fd);
  // The scratch files have no names: nothing is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
}  // namespace quizday
