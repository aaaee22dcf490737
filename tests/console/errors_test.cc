#include "console/errors.h"

#include <gtest/gtest.h>

#include <iterator>

namespace quizday {
namespace {

TEST(ErrorMessageTable, HoldsEachNumberOnce) {
  EXPECT_EQ(ErrorMessage(6), "06 Overflow ");
  EXPECT_EQ(ErrorMessage(57), "57 Device l/O Error");
  EXPECT_EQ(ErrorMessage(76), "76 Path NOT Found");
  EXPECT_EQ(ErrorMessage(8), "");
  EXPECT_EQ(ErrorMessage(1), "");
  EXPECT_EQ(std::size(kErrorMessageTable), 43u);
}

}  // namespace
}  // namespace quizday
