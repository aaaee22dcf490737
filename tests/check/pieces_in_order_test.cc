#include "check/pieces_in_order.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace quizday {
namespace {

struct Items {
  std::vector<int64_t> items;
  void Append(const Items& later) {
    items.insert(items.end(), later.items.begin(), later.items.end());
  }
};

Items One(int64_t item) { return Items{{item}}; }

// Put in any order by several threads, the pieces are added up in order.
TEST(PiecesInOrderTest, PiecesPutInAnyOrderAddUpInOrder) {
  constexpr int64_t kPieces = 2000;
  std::vector<int64_t> order(kPieces);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  Items total;
  PiecesInOrder<Items, 4096> in_order(total);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < order.size(); i += 4) {
        Items piece = One(order[i]);
        ASSERT_TRUE(in_order.WaitForRoom(order[i]));
        in_order.Put(order[i], piece, 10, false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int64_t> expected(kPieces);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(total.items, expected);
  EXPECT_EQ(in_order.records(), 10 * kPieces);
}

// A piece far ahead waits until those before it leave it room; a failure,
// or a piece read short before it, lets it go at once, not to count.
TEST(PiecesInOrderTest, APieceFarAheadWaitsUntilItHasRoomOrWillNotCount) {
  enum class End { kRoom, kFailure, kReadShort };
  for (const End end : {End::kRoom, End::kFailure, End::kReadShort}) {
    Items total;
    PiecesInOrder<Items, 2> in_order(total);
    std::atomic<int> waited{-1};
    std::thread far_ahead([&] { waited = in_order.WaitForRoom(4) ? 1 : 0; });
    for (int64_t item = 0; item < 2; ++item) {
      Items piece = One(item);
      in_order.Put(item, piece, 1, false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waited.load(), -1) << static_cast<int>(end);
    Items piece = One(2);
    switch (end) {
      case End::kRoom:
        in_order.Put(2, piece, 1, false);
        break;
      case End::kFailure:
        in_order.Fail();
        break;
      case End::kReadShort:
        in_order.Put(2, piece, 0, true);
        break;
    }
    far_ahead.join();
    EXPECT_EQ(waited.load(), end == End::kRoom ? 1 : 0) << static_cast<int>(end);
    if (end == End::kReadShort) {
      // Nothing after the piece read short counts.
      Items later = One(3);
      EXPECT_FALSE(in_order.WaitForRoom(3));
      in_order.Put(3, later, 1, false);
      EXPECT_EQ(total.items, (std::vector<int64_t>{0, 1, 2}));
      EXPECT_EQ(in_order.records(), 2);
    }
  }
}

}  // namespace
}  // namespace quizday
