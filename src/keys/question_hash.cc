#include "keys/question_hash.h"

#include <sys/mman.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "console/format.h"
#include "keys/key_hash.h"
#include "keys/vector_unit.h"

namespace quizday {
namespace {

// Hashes of the sorted array per bucket of its directory, at least: a
// bucket holds 4 to 8 on average, about what one look-up compares at once,
// and a million of them take a directory of 512 KiB.
constexpr size_t kHashesPerBucket = 4;
constexpr size_t kSmallestRecentLimit = 1 << 16;
constexpr size_t kFirstCapacity = 1 << 16;

// What each byte counts as when questions are compared: letters and digits
// (a capital as its small letter, É as é), and the code page's letters and
// signs above 127; 0 for blanks, ASCII punctuation, control glyphs and the
// no-break space, which do not count.
constexpr std::array<unsigned char, 256> kKeyBytes = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const bool counts = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
                        (b >= 'A' && b <= 'Z') || (b >= 0x80 && b != 0xFF);
    table[static_cast<size_t>(b)] = counts ? static_cast<unsigned char>(b) : 0;
  }
  for (int b = 'A'; b <= 'Z'; ++b) {
    table[static_cast<size_t>(b)] = static_cast<unsigned char>(b - 'A' + 'a');
  }
  constexpr std::pair<unsigned char, unsigned char> kCapitals[] = {
      {0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},  // Ç Ü É Ä
      {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};  // Å Æ Ö Ñ
  for (const auto& [capital, small] : kCapitals) table[capital] = small;
  return table;
}();

// Spreads every bit over the top ones, which the set's directory and the
// spill's parts go by.
uint64_t Finish(uint64_t h) {
  return hash_detail::Mix(h ^ kHashConstants[0], kHashConstants[3]);
}

size_t Slot(uint64_t hash, size_t mask) { return static_cast<size_t>(hash) & mask; }

}  // namespace

namespace {

// How the bytes that count are gathered: one at a time through the table,
// 16 at a time (SSSE3) or 64 (AVX-512 VBMI2).
enum class GatherWay { kPlain, kSsse3, kVbmi2 };

// The way of gathering with `unit`: byte by byte for a unit the gathering
// has no kernel for.
GatherWay GatherWayOf(VectorUnit unit) {
  return unit == VectorUnit::kAvx512Vbmi2 ? GatherWay::kVbmi2
         : unit == VectorUnit::kSsse3     ? GatherWay::kSsse3
                                          : GatherWay::kPlain;
}

// The bytes of text[0, size) that count, as kKeyBytes maps them, to `kept`;
// how many.
size_t GatherPlain(const unsigned char* text, size_t size, unsigned char* kept) {
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) {  // without a branch per byte
    const unsigned char k = kKeyBytes[text[i]];
    kept[n] = k;
    n += k != 0;
  }
  return n;
}

#if defined(__x86_64__) || defined(__i386__)
// For each 8-bit mask, the positions of its set bits from the lowest, one a
// byte: the shuffle that packs those bytes to the front.
constexpr std::array<uint64_t, 256> kPackOrder = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned out = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1) != 0) table[mask] |= uint64_t{bit} << (8 * out++);
    }
  }
  return table;
}();

constexpr std::array<unsigned char, 256> kBitCount = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    for (unsigned bit = 0; bit < 8; ++bit) table[mask] = static_cast<unsigned char>(table[mask] + (mask >> bit & 1));
  }
  return table;
}();

// The same 16 bytes at a time: ASCII letters and digits are told by compares,
// folded by setting bit 5, and packed by a shuffle. A piece with a byte over
// 127 goes through the table. `kept` has room for 16 bytes past the result.
// Only the bytes of `wanted` (a bit each) take part.
__attribute__((target("ssse3"))) size_t Gather16(const unsigned char* text,
                                                 unsigned char* kept, unsigned wanted) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & wanted) != 0) {
    const int skip = __builtin_ctz(wanted);
    return GatherPlain(text + skip, 16 - static_cast<size_t>(skip), kept);
  }
  const __m128i small = _mm_set1_epi8(0x20);
  const __m128i folded = _mm_or_si128(v, small);
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
  const __m128i value = _mm_or_si128(v, _mm_and_si128(letter, small));
  const unsigned mask =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter))) & wanted;
  const unsigned low = mask & 0xFF, high = mask >> 8;
  const __m128i order =
      _mm_set_epi64x(static_cast<long long>(kPackOrder[high] + 0x0808080808080808ull),
                     static_cast<long long>(kPackOrder[low]));
  const __m128i packed = _mm_shuffle_epi8(value, order);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(kept), packed);
  const size_t n = kBitCount[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(kept + n), _mm_srli_si128(packed, 8));
  return n + kBitCount[high];
}

__attribute__((target("ssse3"))) size_t GatherSsse3(const unsigned char* text, size_t size,
                                                    unsigned char* kept) {
  size_t n = 0, i = 0;
  for (; i + 16 <= size; i += 16) n += Gather16(text + i, kept + n, 0xFFFF);
  if (i < size && size >= 16) {
    // The last 16 bytes again, those already gathered left out.
    n += Gather16(text + size - 16, kept + n, 0xFFFFu << (16 - (size - i)) & 0xFFFF);
  } else if (i < size) {
    // A short text filled out with zero bytes, which never count.
    unsigned char last[16] = {};
    std::memcpy(last, text, size);
    n += Gather16(last, kept, 0xFFFF);
  }
  return n;
}

// The same 64 bytes at a time, packed by the vector unit's compress
// (AVX-512 VBMI2). `kept` has room for 64 bytes past the result.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) size_t GatherVbmi2(
    const unsigned char* text, size_t size, unsigned char* kept) {
  const __m512i small = _mm512_set1_epi8(0x20);
  size_t n = 0;
  for (size_t i = 0; i < size; i += 64) {
    const size_t length = std::min<size_t>(size - i, 64);
    const __mmask64 in = length == 64 ? ~__mmask64{0} : (__mmask64{1} << length) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(in, text + i);
    if (_mm512_movepi8_mask(v) != 0) {
      n += GatherPlain(text + i, length, kept + n);
      continue;
    }
    const __m512i folded = _mm512_or_si512(v, small);
    const __mmask64 digit =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const __mmask64 letter = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(folded, _mm512_set1_epi8('a')), _mm512_set1_epi8(26));
    const __m512i value = _mm512_mask_blend_epi8(letter, v, folded);
    const __mmask64 counted = (digit | letter) & in;
    _mm512_storeu_si512(kept + n, _mm512_maskz_compress_epi8(counted, value));
    n += static_cast<size_t>(__builtin_popcountll(counted));
  }
  return n;
}
#endif

uint64_t TextHash(std::string_view text, GatherWay way) {
  // The bytes that count, gathered a piece at a time.
  std::array<unsigned char, 256 + 64> kept;
  constexpr size_t kPiece = 256;
  constexpr size_t kShortKept = 48;  // one block of Hash64
  uint64_t h = 0x243F6A8885A308D3ull;
  size_t total = 0;
  for (size_t from = 0; from < text.size(); from += kPiece) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + from;
    const size_t size = std::min(text.size() - from, kPiece);
#if defined(__x86_64__) || defined(__i386__)
    const size_t n = way == GatherWay::kVbmi2   ? GatherVbmi2(bytes, size, kept.data())
                     : way == GatherWay::kSsse3 ? GatherSsse3(bytes, size, kept.data())
                                                : GatherPlain(bytes, size, kept.data());
#else
    (void)way;
    const size_t n = GatherPlain(bytes, size, kept.data());
#endif
    if (n <= kShortKept) {
      // A short text's bytes filled out with zero bytes (which no counted
      // byte is) to one block, which Hash64 takes in three lanes at once
      // rather than 16 bytes after 16; the count tells the filling apart.
      std::memset(kept.data() + n, 0, kShortKept - n);
      h = Hash64(reinterpret_cast<const char*>(kept.data()), kShortKept, h ^ n);
    } else {
      h = Hash64(reinterpret_cast<const char*>(kept.data()), n, h);
    }
    total += n;
  }
  if (total == 0) {
    // "???" and "!!!" stay apart: such a text compares by its bytes.
    h = Hash64(text.data(), text.size(), h ^ 0x13198A2E03707344ull);
  }
  return h;
}

std::string ChoiceMark(char letter) { return std::string(" (") + letter + ") "; }

}  // namespace

namespace {

uint64_t KeyHash(std::span<const char> field, GatherWay way) {
  const std::string_view question =
      TrimmedEnd({field.data(), field.size()}, kBlankOrZero);
  // Choices after the question, " (A) Rome (B) Paris", count in any order.
  // Looked for by its '(' (a rare byte, found fast), then the blank before.
  size_t first = question.find("(A) ");
  while (first != std::string_view::npos &&
         (first == 0 || question[first - 1] != ' ')) {
    first = question.find("(A) ", first + 1);
  }
  if (first != std::string_view::npos) --first;
  if (first != std::string_view::npos &&
      question.find(ChoiceMark('B'), first) != std::string_view::npos) {
    std::vector<uint64_t> choices;
    size_t at = first;
    for (char letter = 'A'; at != std::string_view::npos && letter <= 'Z';
         ++letter) {
      const size_t begin = at + 5;
      const size_t next = question.find(ChoiceMark(static_cast<char>(letter + 1)), begin);
      choices.push_back(Finish(TextHash(
          question.substr(begin, next == std::string_view::npos ? next : next - begin),
          way)));
      at = next;
    }
    std::sort(choices.begin(), choices.end());
    uint64_t h = TextHash(question.substr(0, first), way);
    for (uint64_t choice : choices) h = Finish(h ^ choice);
    return Finish(h);
  }
  return Finish(TextHash(question, way));
}

}  // namespace

uint64_t QuestionKeyHash(std::span<const char> question) {
  // Asked once: a call for every record costs.
  static const GatherWay way = [] {
    for (const VectorUnit unit : {VectorUnit::kAvx512Vbmi2, VectorUnit::kSsse3}) {
      if (HasVectorUnit(unit)) return GatherWayOf(unit);
    }
    return GatherWay::kPlain;
  }();
  return KeyHash(question, way);
}

uint64_t QuestionKeyHashPlain(std::span<const char> question) {
  return KeyHash(question, GatherWay::kPlain);
}

uint64_t QuestionKeyHashWith(VectorUnit unit, std::span<const char> question) {
  return KeyHash(question, GatherWayOf(unit));
}

// Nothing is allocated before the first hash, and the small table starts
// small: an import of a few rows costs a few kilobytes.
QuestionHashSet::QuestionHashSet() = default;

void QuestionHashSet::GrowRecent() {
  std::vector<uint64_t> old;
  old.swap(recent_);
  recent_.assign(std::max<size_t>(old.size() * 2, 1024), 0);
  recent_limit_ = recent_.size() / 2;
  const size_t mask = recent_.size() - 1;
  for (uint64_t h : old) {
    if (h == 0) continue;
    size_t slot = Slot(h, mask);
    while (recent_[slot] != 0) slot = (slot + 1) & mask;
    recent_[slot] = h;
  }
}

QuestionHashSet::~QuestionHashSet() {
  if (sorted_ != nullptr) munmap(sorted_, sorted_capacity_ * sizeof(uint64_t));
}

void QuestionHashSet::Reserve(size_t count) {
  if (count <= sorted_capacity_) return;
  size_t capacity = std::max(sorted_capacity_ * 2, count);
  void* area;
  if (sorted_ == nullptr) {
    area = mmap(nullptr, capacity * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The pages move, not their bytes: no second copy is ever made.
    area = mremap(sorted_, sorted_capacity_ * sizeof(uint64_t),
                  capacity * sizeof(uint64_t), MREMAP_MAYMOVE);
  }
  if (area == MAP_FAILED) throw std::bad_alloc();
  sorted_ = static_cast<uint64_t*>(area);
  sorted_capacity_ = capacity;
}

bool QuestionHashSet::InSorted(uint64_t hash) const {
  return sorted_index_ != nullptr && sorted_index_->Contains(hash);
}

void QuestionHashSet::PrefetchBucket(uint64_t hash) const {
  if (sorted_index_ != nullptr) sorted_index_->PrefetchBucket(Held(hash));
}

void QuestionHashSet::PrefetchKeys(uint64_t hash) const {
  hash = Held(hash);
  if (sorted_index_ != nullptr) sorted_index_->PrefetchKeys(hash);
  if (!recent_.empty()) __builtin_prefetch(recent_.data() + Slot(hash, recent_.size() - 1));
}

bool QuestionHashSet::Insert(uint64_t hash) {
  hash = Held(hash);
  if (InSorted(hash)) return false;
  if (recent_.empty()) GrowRecent();
  const size_t mask = recent_.size() - 1;
  for (size_t slot = Slot(hash, mask);; slot = (slot + 1) & mask) {
    if (recent_[slot] == hash) return false;
    if (recent_[slot] == 0) {
      recent_[slot] = hash;
      break;
    }
  }
  if (++recent_count_ >= recent_limit_) {
    if (sorted_count_ == 0 && recent_limit_ < kSmallestRecentLimit) {
      GrowRecent();
    } else {
      Merge();
    }
  }
  return true;
}

// The small table's hashes, gathered at its front and sorted; how many.
size_t QuestionHashSet::GatherRecent() {
  size_t k = 0;
  for (uint64_t h : recent_) {
    if (h != 0) recent_[k++] = h;
  }
  std::sort(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(k));
  return k;
}

void QuestionHashSet::Clear() {
  if (sorted_ != nullptr) munmap(sorted_, sorted_capacity_ * sizeof(uint64_t));
  sorted_ = nullptr;
  sorted_count_ = sorted_capacity_ = 0;
  sorted_index_.reset();
  std::vector<uint64_t>().swap(recent_);
  recent_count_ = recent_limit_ = 0;
}

void QuestionHashSet::Merge() {
  // The new hashes, sorted, go into the array from its end backwards.
  const size_t k = GatherRecent();
  sorted_index_.reset();  // the array may move
  Reserve(std::max(sorted_count_ + k, kFirstCapacity));
  size_t i = sorted_count_, j = k, out = sorted_count_ + k;
  while (j > 0) {
    if (i > 0 && sorted_[i - 1] > recent_[j - 1]) {
      sorted_[--out] = sorted_[--i];
    } else {
      sorted_[--out] = recent_[--j];
    }
  }
  sorted_count_ += k;
  recent_count_ = 0;

  sorted_index_ = std::make_unique<SortedKeys>(
      std::span<const uint64_t>(sorted_, sorted_count_), 0, UINT64_MAX, kHashesPerBucket);

  // The small table keeps to about a sixteenth of the whole, so that merges
  // stay few as the set grows; it is empty here, so it is freed before the
  // larger one is made.
  const size_t limit = std::max(kSmallestRecentLimit, sorted_count_ / 16);
  if (limit > recent_limit_ * 2) {
    size_t slots = recent_.size();
    while (slots < limit * 2) slots *= 2;
    recent_limit_ = slots / 2;
    std::vector<uint64_t>().swap(recent_);
    recent_.assign(slots, 0);
  } else {
    std::fill(recent_.begin(), recent_.end(), 0);
  }
}

}  // namespace quizday
