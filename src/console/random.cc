#include "console/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quizday {
namespace {

constexpr uint32_t kStateMask = 0xFFFFFF;  // The state is 24 bits.
constexpr uint32_t kMultiplier = 16598013;
constexpr uint32_t kIncrement = 12820163;
constexpr float kModulus = 16777216.0f;

}  // namespace

void RandomGenerator::SeedRandom(uint32_t entropy) { state_ = entropy & kStateMask; }

float RandomGenerator::NextRandom() {
  // Unsigned wrap-around modulo 2^32 keeps the low 24 bits exact.
  state_ = (state_ * kMultiplier + kIncrement) & kStateMask;
  return static_cast<float>(state_) / kModulus;
}

uint32_t SystemEntropy() {
  uint32_t value = 0;
  for (;;) {
    // Four bytes never come back short; the call blocks only until the
    // kernel's pool is first filled after boot.
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^
         (static_cast<uint32_t>(getpid()) << 12) ^
         static_cast<uint32_t>(now.tv_sec);
}

}  // namespace quizday
