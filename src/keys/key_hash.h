// Two fast 64-bit hashes: Hash64 for any bytes (the check sum of a state
// file) and RecordKey for the 300 bytes of a question record, which a run
// computes for every record of the question file. Not for keeping secrets:
// anyone can make two inputs of the same hash on purpose, but two that
// differ by chance share one with a probability of about 2^-64.
//
// The values are stored in files, so they must never change: they are
// defined on bytes, every 8 bytes read as a little-endian number on any
// machine, all sums and products modulo 2^64.
//
// Mix(a, b) = the 128-bit product a * b, its low 64 bits exclusive-or its
// high 64 bits.
//
// Hash64(bytes, seed), with K0..K3 = kHashConstants:
//   lanes       x = seed ^ K0, y = seed ^ K1, z = seed ^ K2
//   each whole block of 48 bytes, words w0..w5:
//                 x = Mix(w0 ^ K1, w1 ^ x); y = Mix(w2 ^ K2, w3 ^ y);
//                 z = Mix(w4 ^ K3, w5 ^ z)
//   then          h = x ^ y ^ z
//   each whole 16 bytes left, words w0, w1:  h = Mix(w0 ^ K1, w1 ^ h)
//   the 0 to 15 bytes left, filled out with zero bytes to words w0, w1:
//                 h = Mix(w0 ^ K1, w1 ^ h)
//   result        Mix(h ^ K0 ^ size, K3 ^ (h >> 32))
//
// RecordKey(300 bytes), built to run eight lanes at once in vector units:
//   S[i], i = 0..55: z = 0x6A09E667F3BCC909 + (i + 1) * 0x9E3779B97F4A7C15;
//                 z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9;
//                 z = (z ^ z >> 27) * 0x94D049BB133111EB; S[i] = z ^ z >> 31
//   lanes       a[i] = S[40 + i], i = 0..7
//   five stripes of 64 bytes, at bytes 0, 64, 128, 192 and 236 (the last
//   overlaps the fourth, so that each byte is in one), stripe s, words
//   d[0..7]:    x[i] = d[i] ^ S[8s + i];
//               a[i] += (x[i] mod 2^32) * (x[i] >> 32) + d[i ^ 1]
//   h           = 300 * 0x9E3779B97F4A7C15
//               + the sum over j = 0..3 of Mix(a[2j] ^ S[48 + 2j],
//                                               a[2j + 1] ^ S[49 + 2j])
//   result      h ^= h >> 37; h *= 0x165667919E3779F9; h ^ h >> 32
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keys/vector_unit.h"

namespace quizday {

inline constexpr uint64_t kHashConstants[4] = {
    0x9E3779B97F4A7C15ull, 0xD6E8FEB86659FD93ull, 0xA0761D6478BD642Full,
    0xE7037ED1A0B428DBull};

namespace hash_detail {

__extension__ typedef unsigned __int128 Wide;

inline uint64_t Mix(uint64_t a, uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t Word(const char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

}  // namespace hash_detail

namespace hash_detail {

// Hash64's three lanes, and each whole block of 48 bytes into them.
struct Lanes {
  explicit Lanes(uint64_t seed)
      : x(seed ^ kHashConstants[0]), y(seed ^ kHashConstants[1]),
        z(seed ^ kHashConstants[2]) {}
  void Block(const char* p) {
    const uint64_t* k = kHashConstants;
    x = Mix(Word(p) ^ k[1], Word(p + 8) ^ x);
    y = Mix(Word(p + 16) ^ k[2], Word(p + 24) ^ y);
    z = Mix(Word(p + 32) ^ k[3], Word(p + 40) ^ z);
  }
  uint64_t x, y, z;
};

// The value: the lanes, the `rest` bytes after the last whole block (fewer
// than 48) and the size of them all.
inline uint64_t Finish(const Lanes& lanes, const char* rest, size_t rest_size,
                       uint64_t size) {
  const uint64_t* k = kHashConstants;
  uint64_t h = lanes.x ^ lanes.y ^ lanes.z;
  size_t at = 0;
  for (; at + 16 <= rest_size; at += 16) {
    h = Mix(Word(rest + at) ^ k[1], Word(rest + at + 8) ^ h);
  }
  char tail[16] = {};
  if (rest_size > at) std::memcpy(tail, rest + at, rest_size - at);
  h = Mix(Word(tail) ^ k[1], Word(tail + 8) ^ h);
  return Mix(h ^ k[0] ^ size, k[3] ^ (h >> 32));
}

}  // namespace hash_detail

// A key's term in the check sum of a set of keys: the sum of the terms of
// its keys modulo 2^64, the same in any order, so that a key added to a set
// adds its term to the sum. One to one and far from linear, so that sets
// that differ do not add up alike by chance:
//   k = (k ^ k >> 31) * 0x7FB5D329728EA185; k = (k ^ k >> 27) *
//   0x81DADEF4BC2DD44D; term = k ^ k >> 33
inline uint64_t KeySetTerm(uint64_t key) {
  key = (key ^ (key >> 31)) * 0x7FB5D329728EA185ull;
  key = (key ^ (key >> 27)) * 0x81DADEF4BC2DD44Dull;
  return key ^ (key >> 33);
}

// Inline, so that a call with a constant size (a record) unrolls.
inline uint64_t Hash64(const char* data, size_t size, uint64_t seed = 0) {
  hash_detail::Lanes lanes(seed);
  size_t at = 0;
  for (; at + 48 <= size; at += 48) lanes.Block(data + at);
  return hash_detail::Finish(lanes, data + at, size - at, static_cast<uint64_t>(size));
}

// Hash64 of bytes given in pieces, for a text too long to hold: the same
// value as Hash64 of all of them at once.
class Hash64Stream {
 public:
  explicit Hash64Stream(uint64_t seed = 0) : lanes_(seed) {}
  void Update(const char* data, size_t size) {
    size_ += size;
    if (held_ > 0) {
      const size_t take = size < 48 - held_ ? size : 48 - held_;
      std::memcpy(block_ + held_, data, take);
      held_ += take;
      data += take;
      size -= take;
      if (held_ < 48) return;
      lanes_.Block(block_);
      held_ = 0;
    }
    for (; size >= 48; data += 48, size -= 48) lanes_.Block(data);
    if (size > 0) std::memcpy(block_, data, size);
    held_ = size;
  }
  uint64_t Final() const { return hash_detail::Finish(lanes_, block_, held_, size_); }

 private:
  hash_detail::Lanes lanes_;
  char block_[48] = {};
  size_t held_ = 0;
  uint64_t size_ = 0;
};

// The keys of `count` records of 300 bytes one after another, in the widest
// vector unit the processor has.
void RecordKeys(const char* records, size_t count, uint64_t* keys);
// The same for `count` records wherever they lie.
void RecordKeys(const char* const* records, size_t count, uint64_t* keys);

// One record's key.
inline uint64_t QuestionKey(const char* record) {
  uint64_t key;
  RecordKeys(record, 1, &key);
  return key;
}

// The same in a given kind of vector unit, which the processor must have:
// the plain x86-64 one (or any other processor's, and SSSE3), AVX2 or
// AVX-512.
void RecordKeysWith(VectorUnit unit, const char* const* records, size_t count,
                    uint64_t* keys);

// The same, one record at a time and without vector units: the definition
// written out, for machines that read words big-end first and for tests.
uint64_t RecordKeyPlain(const char* record);

}  // namespace quizday
