#include "door/score_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "console/errors.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::ScopedTempDir;

const Caller kJane{42, "Jane"};
const Caller kBob{7, "Bob"};

TEST(ScoreStoreTest, EachCallerTriesEachQuestionOnce) {
  ScopedTempDir dir;
  ScoreStore store;
  EXPECT_FALSE(store.HasTried(kJane, 1001));
  EXPECT_TRUE(store.RecordTry(kJane, 1001, "2026-12-01", true));
  EXPECT_TRUE(store.HasTried(kJane, 1001));
  EXPECT_FALSE(store.RecordTry(kJane, 1001, "2026-12-01", false));  // a second try
  EXPECT_FALSE(store.HasTried(kBob, 1001));
  // The same alias under another record number is another caller.
  EXPECT_FALSE(store.HasTried({43, "Jane"}, 1001));
  EXPECT_EQ(store.StandingOf(kJane, "2026-12").points_this_month, kPointsForARightAnswer);
  // A key with the top bit set is kept as the same 64 bits.
  EXPECT_TRUE(store.RecordTry(kJane, ~uint64_t{0}, "2026-12-01", false));
  EXPECT_TRUE(store.HasTried(kJane, ~uint64_t{0}));
}

TEST(ScoreStoreTest, StreaksMonthsAndTheBoard) {
  ScopedTempDir dir;
  ScoreStore store;
  struct Try {
    const Caller& caller;
    uint64_t key;
    const char* day;
    bool right;
  } tries[] = {
      {kJane, 1, "2026-11-30", true},  {kJane, 2, "2026-12-01", true},
      {kJane, 3, "2026-12-02", true},  {kJane, 4, "2026-12-03", false},
      {kJane, 5, "2026-12-05", true},  {kBob, 2, "2026-12-01", true},
      {kBob, 3, "2026-12-02", true},   {kBob, 5, "2026-12-05", true},
      {kBob, 6, "2026-12-06", true},
  };
  for (const Try& t : tries) ASSERT_TRUE(store.RecordTry(t.caller, t.key, t.day, t.right));
  const Standing jane = store.StandingOf(kJane, "2026-12");
  EXPECT_EQ(jane.points_this_month, 3 * kPointsForARightAnswer);
  EXPECT_EQ(jane.points_all_time, 4 * kPointsForARightAnswer);
  EXPECT_EQ(jane.current_streak, 1);  // broken by the wrong answer of the 3rd
  EXPECT_EQ(jane.best_streak, 3);     // across the month's turn
  const Standing bob = store.StandingOf(kBob, "2026-12");
  EXPECT_EQ(bob.current_streak, 2);  // the 5th and 6th; the 3rd and 4th missed
  EXPECT_EQ(bob.best_streak, 2);
  EXPECT_EQ(store.StandingOf({1, "Nobody"}, "2026-12").points_all_time, 0);

  const std::vector<ScoreRow> december = store.Top("2026-12", 10);
  ASSERT_EQ(december.size(), 2u);
  EXPECT_EQ(december[0].alias, "Bob");
  EXPECT_EQ(december[0].points, 4 * kPointsForARightAnswer);
  const std::vector<ScoreRow> november = store.Top("2026-11", 10);
  ASSERT_EQ(november.size(), 1u);
  EXPECT_EQ(november[0].alias, "Jane");
  EXPECT_EQ(store.Top("", 1).size(), 1u);

  EXPECT_EQ(store.Forget("Bob"), 1);
  EXPECT_FALSE(store.HasTried(kBob, 2));
  EXPECT_EQ(store.Top("2026-12", 10).size(), 1u);
}

// Names are values, never SQL.
TEST(ScoreStoreTest, AnAliasIsOnlyEverAValue) {
  ScopedTempDir dir;
  ScoreStore store;
  const Caller hostile{9, "x'); DROP TABLE tries; --"};
  ASSERT_TRUE(store.RecordTry(hostile, 1, "2026-12-01", true));
  ASSERT_TRUE(store.RecordTry(kJane, 1, "2026-12-01", true));
  const std::vector<ScoreRow> top = store.Top("", 10);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_TRUE(top[0].alias == hostile.alias || top[1].alias == hostile.alias);
  EXPECT_EQ(store.Forget("%"), 0);  // not a pattern either
}

// Nodes at once, each with its own connection: every try is kept once.
TEST(ScoreStoreTest, EightNodesAtOnceLoseNothing) {
  ScopedTempDir dir;
  { ScoreStore made; }
  constexpr int kNodes = 8;
  constexpr int kCallersEach = 25;
  std::vector<std::thread> nodes;
  std::vector<int> recorded(kNodes, 0);
  for (int node = 0; node < kNodes; ++node) {
    nodes.emplace_back([node, &recorded] {
      ScoreStore store;
      for (int n = 0; n < kCallersEach; ++n) {
        // Each caller tries twice, the second time from another node.
        const Caller caller{n + 1, "caller" + std::to_string(n)};
        if (store.RecordTry(caller, static_cast<uint64_t>(node / 2), "2026-12-01", true)) {
          ++recorded[static_cast<size_t>(node)];
        }
      }
    });
  }
  for (std::thread& node : nodes) node.join();
  int total = 0;
  for (const int count : recorded) total += count;
  EXPECT_EQ(total, kNodes / 2 * kCallersEach);
  ScoreStore store;
  EXPECT_EQ(store.StandingOf({1, "caller0"}, "2026-12").points_all_time,
            kNodes / 2 * kPointsForARightAnswer);
}

TEST(ScoreStoreTest, AFileOfANewerSchemaOrNotOursIsRefused) {
  ScopedTempDir dir;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(kScoreFileName, &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  EXPECT_EQ(ErrorOf([] { ScoreStore store; }), kBadFileNumber);
  testing::WriteFile(kScoreFileName, std::string(4096, 'x'));
  EXPECT_EQ(ErrorOf([] { ScoreStore store; }), kBadFileNumber);
}

}  // namespace
}  // namespace quizday
