#include "keys/question_hash.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quizday {
namespace {

TEST(QuestionHashTest, KeyIgnoresCaseBlanksPunctuationAndTheOrderOfChoices) {
  auto key = [](std::string text) {
    text.resize(150, ' ');
    return QuestionKeyHash(text);
  };
  EXPECT_EQ(key("Who's there?"), key("whos  THERE"));
  EXPECT_EQ(key("\x82t\x82?"), key("\x90T\x90"));  // é and É
  EXPECT_NE(key("Who is there?"), key("Who was there?"));
  EXPECT_EQ(key("Gold? (A) Au (B) Ag (C) Gd"), key("gold (A) Gd (B) au (C) Ag"));
  EXPECT_NE(key("Gold? (A) Au (B) Ag"), key("Gold? (A) Au (B) Fe"));
  EXPECT_NE(key("Gold? (A) Au (B) Ag"), key("Gold?"));
}

// Each vector path this processor has hashes as the plain one does, on
// texts of every length (past a piece of 256 bytes too) mixing letters,
// digits, the signs on either side of their ranges, bytes over 127 and
// choice marks.
TEST(QuestionHashTest, VectorPathHashesAsThePlainOne) {
  std::mt19937_64 random(5);
  const std::string alphabet = "aZz09 ?'(A) (B) \x80\x9A\xFF@[`{/:\x01\x7F";
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 300, ' ');
    const bool plain_ascii = i % 2 == 0;
    for (char& c : text) {
      c = plain_ascii ? alphabet[random() % 12] : static_cast<char>(random() % 256);
      if (random() % 8 == 0) c = alphabet[random() % alphabet.size()];
    }
    const uint64_t plain = QuestionKeyHashPlain(text);
    ASSERT_EQ(QuestionKeyHash(text), plain) << i;
    for (const VectorUnit unit : {VectorUnit::kSsse3, VectorUnit::kAvx512Vbmi2}) {
      if (HasVectorUnit(unit)) {
        ASSERT_EQ(QuestionKeyHashWith(unit, text), plain) << i;
      }
    }
  }
}

TEST(QuestionHashTest, SetFindsEveryRepeatAcrossItsMerges) {
  QuestionHashSet set;
  std::mt19937_64 random(7);
  std::vector<uint64_t> added;
  for (int i = 0; i < 300000; ++i) {
    const uint64_t h = random() | 1;
    ASSERT_TRUE(set.Insert(h));
    added.push_back(h);
    if (i % 1000 == 0) {  // an early one again, wherever it now lives
      ASSERT_FALSE(set.Insert(added[static_cast<size_t>(i) / 2]));
    }
  }
  for (size_t i = 0; i < added.size(); i += 7) ASSERT_FALSE(set.Insert(added[i]));
  EXPECT_EQ(set.size(), added.size());
}

}  // namespace
}  // namespace quizday
