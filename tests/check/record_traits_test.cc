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
// last ones, which no whole step from the start reaches; every kind of steps
// finds the same as the bytes' definition.
TEST(RecordTraitsTest, ClassesAndLengthSeeEveryPosition) {
  struct Case {
    char byte;
    unsigned classes;
  };
  const Case cases[] = {
      {'\0', kHasZero},  {'\x01', kHasControl}, {'\x0f', kHasControl}, {'\x10', kHasControl},
      {'\x1f', kHasControl}, {'\x7f', kHasControl}, {'&', kHasAmpersand}, {'/', kHasSlash},
      // Bytes that share half their bits with those above.
      {' ', 0u},  {'!', 0u}, {'6', 0u}, {'?', 0u}, {'o', 0u}, {'p', 0u}, {'\x80', 0u},
      {'\x8f', 0u}, {'\xff', 0u},
  };
  for (const ScanSteps steps : {ScanSteps::kBytes, ScanSteps::kSse2, ScanSteps::kAvx2}) {
    SCOPED_TRACE(static_cast<int>(steps));
    EXPECT_EQ(ScanRecordBytes(std::string(300, 'x').data(), steps), (RecordBytes{0u, 150}));
    for (const Case& c : cases) {
      for (size_t at = 0; at < 300; ++at) {
        const RecordBytes bytes = ScanRecordBytes(RecordWith(at, c.byte).data(), steps);
        ASSERT_EQ(bytes.classes, c.classes)
            << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte)) << " at " << at;
        ASSERT_EQ(bytes.question_length, c.byte == ' ' && at == 149 ? 149u : 150u) << at;
      }
    }
    // The question's length without its trailing blanks: an inner blank
    // stays, and the answer's bytes do not count.
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 78u, 128u, 134u, 135u, 149u, 150u}) {
      std::string record(length, 'q');
      record.resize(150, ' ');
      record += std::string(150, 'a');
      EXPECT_EQ(ScanRecordBytes(record.data(), steps).question_length, length);
      if (length > 2) {
        record[1] = ' ';
        EXPECT_EQ(ScanRecordBytes(record.data(), steps).question_length, length);
      }
    }
  }
}

}  // namespace
}  // namespace quizday
