#include "console/random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quizday {
namespace {

// A run seeds a fresh generator from the clock: its draws follow from the
// reading alone, since the fresh state's low byte, which seeding keeps, is 0.
TEST(RandomTest, FirstDrawsOfARunFollowFromTheClockReading) {
  RandomGenerator generator;
  generator.SeedRandom(45296.171875f);
  EXPECT_EQ(generator.NextRandom(), 15922627 / 16777216.0f);
  EXPECT_EQ(generator.NextRandom(), 15305082 / 16777216.0f);
}

TEST(RandomTest, SeedTakesTheTwoHighWordsOfTheDouble) {
  RandomGenerator generator;
  generator.SeedRandom(45296.171875f);  // 40E6 1E05 8000 0000
  EXPECT_EQ(generator.state(), 0x5EE300u);

  generator.set_state(0xABCDEF);  // Bits 0 to 7 keep their value.
  generator.SeedRandom(45296.171875f);
  EXPECT_EQ(generator.state(), 0x5EE3EFu);

  generator.set_state(0);
  generator.SeedRandom(0);
  EXPECT_EQ(generator.state(), 0u);
  generator.SeedRandom(1);  // 3FF0 0000 ...
  EXPECT_EQ(generator.state(), 0x3FF000u);
  generator.SeedRandom(-1);  // BFF0 0000 ...
  EXPECT_EQ(generator.state(), 0xBFF000u);
  generator.SeedRandom(86399.99f);  // 40F5 17FF E000 0000
  EXPECT_EQ(generator.state(), 0x570A00u);
}

TEST(RandomTest, ReadingsAgreeingInTheHighHalfGiveOneSequence) {
  // 45296.17 and 45296.18 differ only below bit 32 of their doubles.
  RandomGenerator first, second;
  first.SeedRandom(45296.17f);
  second.SeedRandom(45296.18f);
  EXPECT_EQ(first.state(), second.state());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(first.NextRandom(), second.NextRandom());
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
