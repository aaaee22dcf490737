// The program's random-number generator: a 24-bit linear congruential
// generator, seeded once per run from the system's entropy.
#pragma once

#include <cstdint>
#include <functional>

namespace quizday {

class RandomGenerator {
 public:
  static constexpr uint32_t kStartState = 327680;  // 0x50000

  // The whole 24-bit state becomes the low 24 bits of `entropy`: every state
  // can start a run, so runs at the same time of day are independent.
  void SeedRandom(uint32_t entropy);

  // Advances the state and returns it divided by 2^24: from 0 up to, but not
  // including, 1.
  float NextRandom();

  uint32_t state() const { return state_; }
  void set_state(uint32_t state) { state_ = state & 0xFFFFFF; }

 private:
  uint32_t state_ = kStartState;
};

// Where a run's seed comes from: the system's entropy, or a fixed value in
// tests.
using SeedSource = std::function<uint32_t()>;

// 32 bits from getrandom; should the kernel refuse, the clock's nanoseconds
// mixed with the process id, which still differ between runs.
uint32_t SystemEntropy();

}  // namespace quizday
