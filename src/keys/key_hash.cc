/*
 * Turns records of 300 bytes into 64-bit keys, by one plain routine and, on x86-64, three vector
 * ones that must agree with it bit for bit, since the keys are stored. In each, eight 64-bit lanes
 * start from constants, take in five stripes of the record and go through Merge, which folds them
 * to the key. RecordKeys picks the widest unit on its first call and hands the work to
 * RecordKeysWith; its overload for adjoining records only builds pointers for the other. The
 * routines share nothing but the constant table, so records can be hashed in any order or
 * grouping.
 */
#include "keys/key_hash.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quizday {
namespace {

constexpr size_t kRecordBytes = 300;
constexpr size_t kStripes = 5;
// The last stripe starts at 236 because 236 + 64 = 300, the record's end. A start at 256 would
// read 20 bytes past it; instead bytes 236 to 255 are taken in twice, under different secrets.
constexpr size_t kStripeAt[kStripes] = {0, 64, 128, 192, 236};

constexpr uint64_t Secret(uint64_t i) {
  uint64_t z = 0x6A09E667F3BCC909ull + (i + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Laid out by use: 0 to 39 are eight for each of the five stripes, 40 to 47 the lanes' starting
// values, 48 to 55 Merge's. Changing the order or any value changes every key.
struct Secrets {
  uint64_t s[56];
  constexpr Secrets() : s() {
    for (uint64_t i = 0; i < 56; ++i) s[i] = Secret(i);
  }
};
constexpr Secrets kSecrets;

// Folds lanes in pairs, (0, 1) to (6, 7), so the vector routines must store them in the plain
// routine's order. The four products are added rather than chained, so none waits for another.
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

#if defined(__x86_64__)
// Each stripe, for each vector of 64-bit lanes: x = d ^ secret;
// a += (x mod 2^32) * (x >> 32) + the neighbour lane's word. The product of
// the two 32-bit halves is the vector unit's one unsigned 32-by-32 multiply
// (PMULUDQ), which some compilers do not find in the plain expression and
// build from three; the same steps in each unit's width. In AVX2 and SSE2
// the neighbours' words are added up in their own lanes and swapped into
// place once a record, not once a stripe (the sum of the swapped words is
// the swapped sum): there the swaps compete with the shifts for the same
// ports.

__attribute__((target("avx512f"))) void Avx512Keys(const char* const* records,
                                                   size_t count, uint64_t* keys) {
  __m512i secrets[kStripes];
  for (size_t stripe = 0; stripe < kStripes; ++stripe) {
    secrets[stripe] = _mm512_loadu_si512(kSecrets.s + 8 * stripe);
  }
  const __m512i start = _mm512_loadu_si512(kSecrets.s + 40);
  // One bit for each element: eight 64-bit lanes here, but sixteen 32-bit words for the shuffle
  // below.
  constexpr __mmask8 kAllLanes = 0xFF;
  constexpr __mmask16 kAllWords = 0xFFFF;
  for (size_t r = 0; r < count; ++r) {
    __m512i a = start;
    for (size_t stripe = 0; stripe < kStripes; ++stripe) {
      const __m512i d = _mm512_loadu_si512(records[r] + kStripeAt[stripe]);
      const __m512i x = _mm512_xor_si512(d, secrets[stripe]);
      // The masked forms, every lane kept: GCC 12 warns of the unmasked
      // ones' undefined source operand.
      const __m512i high = _mm512_maskz_srli_epi64(kAllLanes, x, 32);
      // The multiply reads only the low 32 bits of each lane, so x needs no masking: a lane of
      // 0x0000000300000005 adds 3 * 5 = 15.
      a = _mm512_add_epi64(a, _mm512_maskz_mul_epu32(kAllLanes, x, high));
      // Swaps the two 64-bit words in each 128-bit part, so that lane i gets word i ^ 1. It is the
      // record's word d that is added, not x.
      a = _mm512_add_epi64(a, _mm512_maskz_shuffle_epi32(kAllWords, d, _MM_PERM_BADC));
    }
    uint64_t lanes[8];
    _mm512_storeu_si512(lanes, a);
    keys[r] = Merge(lanes);
  }
}

__attribute__((target("avx2"))) void Avx2Keys(const char* const* records, size_t count,
                                              uint64_t* keys) {
  // Half 0 holds lanes 0 to 3 and half 1 lanes 4 to 7; stripe 2, half 1 thus loads its secrets
  // from 8 * 2 + 4 = 20 on.
  __m256i secrets[kStripes][2];
  for (size_t stripe = 0; stripe < kStripes; ++stripe) {
    for (size_t half = 0; half < 2; ++half) {
      secrets[stripe][half] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSecrets.s + 8 * stripe + 4 * half));
    }
  }
  for (size_t r = 0; r < count; ++r) {
    __m256i a[2];
    for (size_t half = 0; half < 2; ++half) {
      a[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSecrets.s + 40 + 4 * half));
    }
    __m256i words[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (size_t stripe = 0; stripe < kStripes; ++stripe) {
      for (size_t half = 0; half < 2; ++half) {
        const __m256i d = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(records[r] + kStripeAt[stripe] + 32 * half));
        const __m256i x = _mm256_xor_si256(d, secrets[stripe][half]);
        a[half] = _mm256_add_epi64(a[half], _mm256_mul_epu32(x, _mm256_srli_epi64(x, 32)));
        words[half] = _mm256_add_epi64(words[half], d);
      }
    }
    for (size_t half = 0; half < 2; ++half) {
      // 0x4E picks 32-bit words 2, 3, 0, 1 of each 128-bit part. A lane's neighbour is always in
      // the same part, so no slower shuffle across parts is needed.
      a[half] = _mm256_add_epi64(a[half], _mm256_shuffle_epi32(words[half], 0x4E));
    }
    uint64_t lanes[8];
    for (size_t half = 0; half < 2; ++half) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4 * half), a[half]);
    }
    keys[r] = Merge(lanes);
  }
}

// Needs no target attribute, as SSE2 belongs to every x86-64 processor. Each quarter holds lanes 2
// * quarter and 2 * quarter + 1, which are each other's neighbours.
void BaseKeys(const char* const* records, size_t count, uint64_t* keys) {
  __m128i secrets[kStripes][4];
  for (size_t stripe = 0; stripe < kStripes; ++stripe) {
    for (size_t quarter = 0; quarter < 4; ++quarter) {
      secrets[stripe][quarter] = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(kSecrets.s + 8 * stripe + 2 * quarter));
    }
  }
  for (size_t r = 0; r < count; ++r) {
    __m128i a[4];
    for (size_t quarter = 0; quarter < 4; ++quarter) {
      a[quarter] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSecrets.s + 40 + 2 * quarter));
    }
    __m128i words[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                        _mm_setzero_si128()};
    for (size_t stripe = 0; stripe < kStripes; ++stripe) {
      for (size_t quarter = 0; quarter < 4; ++quarter) {
        const __m128i d = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(records[r] + kStripeAt[stripe] + 16 * quarter));
        const __m128i x = _mm_xor_si128(d, secrets[stripe][quarter]);
        a[quarter] = _mm_add_epi64(a[quarter], _mm_mul_epu32(x, _mm_srli_epi64(x, 32)));
        words[quarter] = _mm_add_epi64(words[quarter], d);
      }
    }
    for (size_t quarter = 0; quarter < 4; ++quarter) {
      a[quarter] = _mm_add_epi64(a[quarter], _mm_shuffle_epi32(words[quarter], 0x4E));
    }
    uint64_t lanes[8];
    for (size_t quarter = 0; quarter < 4; ++quarter) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2 * quarter), a[quarter]);
    }
    keys[r] = Merge(lanes);
  }
}
#endif

}  // namespace

uint64_t RecordKeyPlain(const char* record) {
  uint64_t a[8];
  for (size_t i = 0; i < 8; ++i) a[i] = kSecrets.s[40 + i];
  for (size_t stripe = 0; stripe < kStripes; ++stripe) {
    uint64_t d[8];
    // All eight words are read before any lane is updated, as lane 0 already needs word 1.
    for (size_t i = 0; i < 8; ++i) d[i] = hash_detail::Word(record + kStripeAt[stripe] + 8 * i);
    for (size_t i = 0; i < 8; ++i) {
      const uint64_t x = d[i] ^ kSecrets.s[8 * stripe + i];
      // The product of two 32-bit halves fits in 64 bits; only the sums wrap. When one half of x
      // is zero the product is zero whatever the other half, but the word still reaches the
      // neighbour lane.
      a[i] += (x & 0xFFFFFFFFull) * (x >> 32) + d[i ^ 1];
    }
  }
  return Merge(a);
}

void RecordKeysWith(VectorUnit unit, const char* const* records, size_t count,
                    uint64_t* keys) {
#if !defined(__x86_64__)
  (void)unit;
  for (size_t r = 0; r < count; ++r) keys[r] = RecordKeyPlain(records[r]);
#else
  switch (unit) {
    // Both kinds share one routine, which uses AVX-512 foundation instructions only.
    case VectorUnit::kAvx512:
    case VectorUnit::kAvx512Vbmi2:
      return Avx512Keys(records, count, keys);
    case VectorUnit::kAvx2:
      return Avx2Keys(records, count, keys);
    case VectorUnit::kBase:
    // SSSE3 would add nothing here, so it leaves the switch for the SSE2 routine below.
    case VectorUnit::kSsse3:
      break;
  }
  BaseKeys(records, count, keys);
#endif
}

void RecordKeys(const char* const* records, size_t count, uint64_t* keys) {
  // Set once, on the first call, even if several threads make it together. The widest unit is
  // asked for first, as a processor with AVX-512 has AVX2 too.
  static const VectorUnit unit = HasVectorUnit(VectorUnit::kAvx512) ? VectorUnit::kAvx512
                                 : HasVectorUnit(VectorUnit::kAvx2) ? VectorUnit::kAvx2
                                                                    : VectorUnit::kBase;
  RecordKeysWith(unit, records, count, keys);
}

void RecordKeys(const char* records, size_t count, uint64_t* keys) {
  // Pointers wait in a fixed array on the stack, so any count is hashed without allocating.
  constexpr size_t kAtOnce = 64;
  const char* at[kAtOnce];
  for (size_t done = 0; done < count; done += kAtOnce) {
    // For 150 records the rounds take 64, 64 and 22; for none the loop does not run and keys is
    // left untouched.
    const size_t now = count - done < kAtOnce ? count - done : kAtOnce;
    for (size_t r = 0; r < now; ++r) at[r] = records + (done + r) * kRecordBytes;
    // An array of pointers selects the other overload, so this does not call itself.
    RecordKeys(at, now, keys + done);
  }
}

}  // namespace quizday
