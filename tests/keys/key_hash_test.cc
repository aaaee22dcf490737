#include "keys/key_hash.h"

#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Record;

// The values are stored in files: a change of the function loses every
// round kept so far, so it is pinned here.
TEST(KeyHashTest, ValuesStayAsStored) {
  EXPECT_EQ(Hash64("", 0), 0x096c47d99fc2150eull);
  EXPECT_EQ(Hash64("QUIZDAY", 7), 0xc0a67771470c5ff2ull);
  const std::string record = Record("What is 2 + 2?", "Four");
  EXPECT_EQ(QuestionKey(record.data()), 0xca62a7dbd140ed1cull);
  EXPECT_EQ(RecordKeyPlain(std::string(300, '\0').data()), 0xe9e0743321e095f8ull);
}

// The vector units compute the key as it is written out, for every byte.
TEST(KeyHashTest, EveryWayOfComputingTheKeyAgrees) {
  std::string records;
  uint64_t state = 1;
  for (int n = 0; n < 64 * 300; ++n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    records.push_back(static_cast<char>(state >> 56));
  }
  std::vector<uint64_t> keys(64);
  RecordKeys(records.data(), keys.size(), keys.data());
  for (size_t r = 0; r < keys.size(); ++r) {
    EXPECT_EQ(keys[r], RecordKeyPlain(records.data() + 300 * r)) << r;
    EXPECT_EQ(keys[r], QuestionKey(records.data() + 300 * r)) << r;
  }
  // Records wherever they lie: here every other one, from the last back.
  std::vector<const char*> scattered;
  std::vector<uint64_t> expected;
  for (size_t r = keys.size(); r-- > 0;) {
    if (r % 2 == 0) continue;
    scattered.push_back(records.data() + 300 * r);
    expected.push_back(keys[r]);
  }
  for (VectorUnit unit : {VectorUnit::kBase, VectorUnit::kAvx2, VectorUnit::kAvx512}) {
    if (!HasVectorUnit(unit)) continue;
    std::vector<uint64_t> with(scattered.size());
    RecordKeysWith(unit, scattered.data(), with.size(), with.data());
    EXPECT_EQ(with, expected) << static_cast<int>(unit);
  }
}

// Records that differ in one character, anywhere, or by a character moved
// from the question to the answer, have different keys.
TEST(KeyHashTest, NearlyEqualRecordsHaveDifferentKeys) {
  std::vector<uint64_t> keys;
  for (int n = 0; n < 200000; ++n) {
    const std::string record = Record("Question " + std::to_string(n), "Answer");
    keys.push_back(QuestionKey(record.data()));
  }
  const std::string base = Record("What is the capital of France?", "Paris");
  for (size_t at = 0; at < base.size(); ++at) {
    std::string changed = base;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    keys.push_back(QuestionKey(changed.data()));
  }
  keys.push_back(QuestionKey(Record("ab", "c").data()));
  keys.push_back(QuestionKey(Record("a", "bc").data()));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// In pieces of any size, the same value as all at once.
TEST(KeyHashTest, TheStreamedHashIsTheWholeOne) {
  std::string bytes;
  for (int n = 0; n < 400; ++n) bytes.push_back(static_cast<char>(n * 37 + n / 7));
  for (size_t size : {0u, 1u, 15u, 16u, 47u, 48u, 49u, 96u, 100u, 400u}) {
    for (size_t piece : {1u, 5u, 8u, 48u, 64u, 1000u}) {
      Hash64Stream stream(size);
      for (size_t at = 0; at < size; at += piece) {
        stream.Update(bytes.data() + at, std::min(piece, size - at));
      }
      EXPECT_EQ(stream.Final(), Hash64(bytes.data(), size, size)) << size << " " << piece;
    }
  }
}

}  // namespace
}  // namespace quizday
