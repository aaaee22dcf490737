#include "transfer/look_alikes.h"

#include <optional>

#include "gtest/gtest.h"

namespace quizday {
namespace {

TEST(LookAlikesTest, OnlyForWhatTheCodePageLacks) {
  EXPECT_EQ(LookAlike(0x2019), "'");
  EXPECT_EQ(LookAlike(0x2026), "...");
  EXPECT_EQ(LookAlike(0x0152), "OE");
  EXPECT_EQ(LookAlike(0x200B), "");
  EXPECT_EQ(LookAlike(0x20AC), std::nullopt);
  EXPECT_EQ(LookAlike(0xFFFD), std::nullopt);
  EXPECT_EQ(ComposeMark('e', 0x301), U'\u00E9');
  EXPECT_EQ(ComposeMark('z', 0x30C), U'\u017E');
  EXPECT_EQ(ComposeMark('q', 0x301), std::nullopt);
}

}  // namespace
}  // namespace quizday
