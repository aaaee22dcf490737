#include "console/random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quizday {
namespace {

// A run's draws follow from its seed alone: seeding sets the whole state.
TEST(RandomTest, FirstDrawsOfARunFollowFromTheSeed) {
  RandomGenerator generator;
  generator.NextRandom();
  generator.SeedRandom(0x5EE300);
  EXPECT_EQ(generator.NextRandom(), 15922627 / 16777216.0f);
  EXPECT_EQ(generator.NextRandom(), 15305082 / 16777216.0f);
}

TEST(RandomTest, SeedSetsAll24BitsOfTheState) {
  RandomGenerator generator;
  generator.SeedRandom(0xABCDEF12);
  EXPECT_EQ(generator.state(), 0xCDEF12u);
  generator.SeedRandom(0);
  EXPECT_EQ(generator.state(), 0u);
  generator.SeedRandom(0xFFFFFFFF);
  EXPECT_EQ(generator.state(), 0xFFFFFFu);
}

TEST(RandomTest, NextStates) {
  RandomGenerator generator;
  generator.set_state(0);
  const uint32_t kExpected[] = {12820163, 6000250, 1792853};
  for (uint32_t expected : kExpected) {
    // Draws are 24-bit states, exact in a float.
    EXPECT_EQ(generator.NextRandom(), static_cast<float>(expected) / 16777216.0f);
    EXPECT_EQ(generator.state(), expected);
  }
  RandomGenerator fresh;
  fresh.NextRandom();
  EXPECT_EQ(fresh.state(), 11837123u);
  fresh.set_state(0xFFFFFF);  // The product wraps without losing low bits.
  fresh.NextRandom();
  EXPECT_EQ(fresh.state(), (0xFFFFFFull * 16598013 + 12820163) % 16777216);
}

TEST(RandomTest, ValuesAreMultiplesOf2ToMinus24BelowOne) {
  RandomGenerator generator;
  for (int i = 0; i < 100000; ++i) {
    float value = generator.NextRandom();
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
    ASSERT_EQ(std::ldexp(value, 24), static_cast<float>(generator.state()));
  }
}

}  // namespace
}  // namespace quizday
