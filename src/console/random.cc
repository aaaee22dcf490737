#include "console/random.h"

#include <bit>

namespace quizday {
namespace {

constexpr uint32_t kStateMask = 0xFFFFFF;  // The state is 24 bits.
constexpr uint32_t kMultiplier = 16598013;
constexpr uint32_t kIncrement = 12820163;
constexpr float kModulus = 16777216.0f;

}  // namespace

void RandomGenerator::SeedRandom(float clock_reading) {
  uint64_t pattern =
      std::bit_cast<uint64_t>(static_cast<double>(clock_reading));
  uint32_t high_word = static_cast<uint32_t>(pattern >> 48) & 0xFFFF;
  uint32_t next_word = static_cast<uint32_t>(pattern >> 32) & 0xFFFF;
  state_ = ((high_word ^ next_word) << 8) | (state_ & 0xFF);
}

float RandomGenerator::NextRandom() {
  // Unsigned wrap-around modulo 2^32 keeps the low 24 bits exact.
  state_ = (state_ * kMultiplier + kIncrement) & kStateMask;
  return static_cast<float>(state_) / kModulus;
}

}  // namespace quizday
