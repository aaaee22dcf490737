#include "keys/key_hash.h"

namespace quizday {
namespace {

constexpr size_t kRecordBytes = 300;
constexpr size_t kStripes = 5;
constexpr size_t kStripeAt[kStripes] = {0, 64, 128, 192, 236};

constexpr uint64_t Secret(uint64_t i) {
  uint64_t z = 0x6A09E667F3BCC909ull + (i + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct Secrets {
  uint64_t s[56];
  constexpr Secrets() : s() {
    for (uint64_t i = 0; i < 56; ++i) s[i] = Secret(i);
  }
};
constexpr Secrets kSecrets;

uint64_t Merge(const uint64_t* lanes) {
  const uint64_t* s = kSecrets.s;
  uint64_t h = kRecordBytes * 0x9E3779B97F4A7C15ull;
  for (size_t j = 0; j < 4; ++j) {
    h += hash_detail::Mix(lanes[2 * j] ^ s[48 + 2 * j], lanes[2 * j + 1] ^ s[49 + 2 * j]);
  }
  h ^= h >> 37;
  h *= 0x165667919E3779F9ull;
  return h ^ (h >> 32);
}

#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
typedef uint64_t Lanes __attribute__((vector_size(64)));

// Compiled once for each kind of vector unit below.
__attribute__((always_inline)) inline void VectorKeys(const char* const* records,
                                                      size_t count, uint64_t* keys) {
  Lanes secrets[kStripes], start;
  std::memcpy(secrets, kSecrets.s, sizeof secrets);
  std::memcpy(&start, kSecrets.s + 40, sizeof start);
  for (size_t r = 0; r < count; ++r) {
    const char* record = records[r];
    Lanes a = start;
    for (size_t stripe = 0; stripe < kStripes; ++stripe) {
      Lanes d;
      std::memcpy(&d, record + kStripeAt[stripe], sizeof d);
      const Lanes x = d ^ secrets[stripe];
      a += (x & 0xFFFFFFFFull) * (x >> 32);
      a += __builtin_shufflevector(d, d, 1, 0, 3, 2, 5, 4, 7, 6);
    }
    uint64_t lanes[8];
    std::memcpy(lanes, &a, sizeof lanes);
    keys[r] = Merge(lanes);
  }
}

__attribute__((target("avx512f"))) void Avx512Keys(const char* const* records,
                                                   size_t count, uint64_t* keys) {
  VectorKeys(records, count, keys);
}

__attribute__((target("avx2"))) void Avx2Keys(const char* const* records, size_t count,
                                              uint64_t* keys) {
  VectorKeys(records, count, keys);
}

void BaseKeys(const char* const* records, size_t count, uint64_t* keys) {
  VectorKeys(records, count, keys);
}
#endif

}  // namespace

uint64_t RecordKeyPlain(const char* record) {
  uint64_t a[8];
  for (size_t i = 0; i < 8; ++i) a[i] = kSecrets.s[40 + i];
  for (size_t stripe = 0; stripe < kStripes; ++stripe) {
    uint64_t d[8];
    for (size_t i = 0; i < 8; ++i) d[i] = hash_detail::Word(record + kStripeAt[stripe] + 8 * i);
    for (size_t i = 0; i < 8; ++i) {
      const uint64_t x = d[i] ^ kSecrets.s[8 * stripe + i];
      a[i] += (x & 0xFFFFFFFFull) * (x >> 32) + d[i ^ 1];
    }
  }
  return Merge(a);
}

void RecordKeysWith(VectorUnit unit, const char* const* records, size_t count,
                    uint64_t* keys) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  (void)unit;
  for (size_t r = 0; r < count; ++r) keys[r] = RecordKeyPlain(records[r]);
#else
  switch (unit) {
    case VectorUnit::kAvx512:
      return Avx512Keys(records, count, keys);
    case VectorUnit::kAvx2:
      return Avx2Keys(records, count, keys);
    case VectorUnit::kBase:
    case VectorUnit::kSsse3:
      break;
  }
  BaseKeys(records, count, keys);
#endif
}

void RecordKeys(const char* const* records, size_t count, uint64_t* keys) {
  static const VectorUnit unit = HasVectorUnit(VectorUnit::kAvx512) ? VectorUnit::kAvx512
                                 : HasVectorUnit(VectorUnit::kAvx2) ? VectorUnit::kAvx2
                                                                    : VectorUnit::kBase;
  RecordKeysWith(unit, records, count, keys);
}

void RecordKeys(const char* records, size_t count, uint64_t* keys) {
  constexpr size_t kAtOnce = 64;
  const char* at[kAtOnce];
  for (size_t done = 0; done < count; done += kAtOnce) {
    const size_t now = count - done < kAtOnce ? count - done : kAtOnce;
    for (size_t r = 0; r < now; ++r) at[r] = records + (done + r) * kRecordBytes;
    RecordKeys(at, now, keys + done);
  }
}

}  // namespace quizday
