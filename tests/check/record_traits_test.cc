#include "check/record_traits.h"

#include <string>

#include "gtest/gtest.h"

namespace quizday {
namespace {

// A record of letters with one byte put at `at`.
std::string RecordWith(size_t at, char byte) {
  std::string record(300, 'x');
  record[at] = byte;
  return record;
}

// Every byte of the record counts, in whichever vector step it falls: the
// first, one in the middle of a step, the last whole step's, and each of the
// last 12, which no whole 16-byte step from the start reaches.
TEST(RecordTraitsTest, ByteClassesSeeEveryPosition) {
  struct Case {
    char byte;
    unsigned classes;
  };
  const Case cases[] = {
      {'\0', kHasZero},  {'\x01', kHasControl}, {'\x1f', kHasControl},
      {'\x7f', kHasControl}, {'&', kHasAmpersand}, {'/', kHasSlash}, {' ', 0u},
  };
  EXPECT_EQ(ByteClasses(std::string(300, 'x').data()), 0u);
  for (const Case& c : cases) {
    for (size_t at = 0; at < 300; ++at) {
      ASSERT_EQ(ByteClasses(RecordWith(at, c.byte).data()), c.classes)
          << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte))
          << " at " << at;
    }
  }
}

TEST(RecordTraitsTest, TrimmedLengthIgnoresOnlyTrailingBlanks) {
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 78u, 134u, 135u, 149u, 150u}) {
    std::string question(length, 'q');
    question.resize(150, ' ');
    EXPECT_EQ(TrimmedLength(question.data()), length);
    if (length > 2) {
      question[1] = ' ';  // an inner blank stays
      EXPECT_EQ(TrimmedLength(question.data()), length);
    }
  }
}

}  // namespace
}  // namespace quizday
