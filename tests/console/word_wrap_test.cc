#include "console/word_wrap.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quizday {
namespace {

using Lines = std::vector<std::string>;

TEST(WordWrapTest, BreaksBetweenWordsAndCutsOnlyAWordTooLong) {
  EXPECT_EQ(WrapWords("", 10), Lines{});
  EXPECT_EQ(WrapWords("one two three", 80), Lines{"one two three"});
  EXPECT_EQ(WrapWords("one two three", 7), (Lines{"one two", "three"}));
  EXPECT_EQ(WrapWords("one two three", 3), (Lines{"one", "two", "thr", "ee"}));
  // Width counts characters, not bytes.
  EXPECT_EQ(WrapWords("80×25 ok", 5), (Lines{"80×25", "ok"}));
  EXPECT_EQ(TextWidth("80×25"), 5);
}

}  // namespace
}  // namespace quizday
