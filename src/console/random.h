// The program's random-number generator: a 24-bit linear congruential
// generator, seeded once from the clock.
#pragma once

#include <cstdint>

namespace quizday {

class RandomGenerator {
 public:
  static constexpr uint32_t kStartState = 327680;  // 0x50000

  // Bits 8 to 23 of the state become the exclusive-or of the two highest
  // 16-bit words of the clock reading widened to double; bits 0 to 7 stay.
  void SeedRandom(float clock_reading);

  // Advances the state and returns it divided by 2^24: from 0 up to, but not
  // including, 1.
  float NextRandom();

  uint32_t state() const { return state_; }
  void set_state(uint32_t state) { state_ = state & 0xFFFFFF; }

 private:
  uint32_t state_ = kStartState;
};

}  // namespace quizday
