#include "editor/search_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "console/format.h"
#include "store/question_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUIZDAY_WIDE_SEARCH 1
#endif

namespace quizday {
namespace {

constexpr size_t kGroup = 64;

// Roughly how often a folded byte turns up in questions and answers: the
// blank most, then the letters in their order in English text; the rarest
// byte of the search text is the one looked for first.
int Frequency(uint8_t folded) {
  static constexpr char kLetters[] = "ETAOINSHRDLCUMWFGYPBVKJXQZ";
  if (folded == ' ') return 1000;
  if (folded >= 'A' && folded <= 'Z') {
    const char* at = std::strchr(kLetters, folded);
    return 200 - static_cast<int>(at - kLetters) * 7;
  }
  if (folded >= '0' && folded <= '9') return 40;
  if (folded == '.' || folded == ',' || folded == '?') return 30;
  if (folded < 128) return 10;
  return 5;
}

}  // namespace

SearchFilter::SearchFilter(std::string_view upper_search,
                           std::span<const char> sample)
    : text_(upper_search), upper_(UpperCaseTable()) {
#if defined(QUIZDAY_WIDE_SEARCH)
  wide_ = __builtin_cpu_supports("avx2") != 0;
#endif
  // How often each folded byte is met: counted in the sample where there is
  // one, so that the rare byte is rare in this file.
  std::array<uint32_t, 256> seen{};
  for (const char c : sample) ++seen[upper_[static_cast<uint8_t>(c)]];
  auto fewer = [&](size_t i, size_t j) {
    const auto a = static_cast<uint8_t>(text_[i]);
    const auto b = static_cast<uint8_t>(text_[j]);
    if (seen[a] != seen[b]) return seen[a] < seen[b];
    return Frequency(a) < Frequency(b);
  };
  for (size_t i = 1; i < text_.size(); ++i) {
    if (fewer(i, rare_index_)) rare_index_ = i;
  }
  auto sources = [this](uint8_t folded) {
    ByteSet set;
    set.folded = folded;
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 256; ++b) {
      if (upper_[static_cast<size_t>(b)] == folded) {
        bytes.push_back(static_cast<uint8_t>(b));
      }
    }
    const uint8_t low = static_cast<uint8_t>(folded & ~0x20);
    const uint8_t high = static_cast<uint8_t>(folded | 0x20);
    const bool has_low = std::count(bytes.begin(), bytes.end(), low) > 0;
    const bool has_high = std::count(bytes.begin(), bytes.end(), high) > 0;
    set.by_case_bit = has_low && has_high;
    set.case_value = high;
    for (const uint8_t b : bytes) {
      if (!set.by_case_bit || (b != low && b != high)) set.others.push_back(b);
    }
    return set;
  };
  rare_ = sources(static_cast<uint8_t>(text_[rare_index_]));
  if (text_.size() > 1) {
    // The partner: of the other bytes within reach of one group's loads, the
    // one the sample shows least often at its distance from the rare byte.
    std::vector<uint32_t> lined_up(text_.size(), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(sample.data());
    const auto rare_at = static_cast<ptrdiff_t>(rare_index_);
    size_t rare_seen = 0;
    for (size_t at = 0; at < sample.size() && rare_seen < 65536; ++at) {
      if (upper_[bytes[at]] != rare_.folded) continue;
      ++rare_seen;
      for (size_t i = 0; i < text_.size(); ++i) {
        const ptrdiff_t there = static_cast<ptrdiff_t>(at) - rare_at +
                                static_cast<ptrdiff_t>(i);
        if (there < 0 || there >= static_cast<ptrdiff_t>(sample.size())) continue;
        if (upper_[bytes[there]] == static_cast<uint8_t>(text_[i])) ++lined_up[i];
      }
    }
    size_t partner_index = text_.size();
    for (size_t i = 0; i < text_.size(); ++i) {
      const size_t distance = i > rare_index_ ? i - rare_index_ : rare_index_ - i;
      if (i == rare_index_ || distance >= kGroup) continue;
      if (partner_index == text_.size() || lined_up[i] < lined_up[partner_index] ||
          (lined_up[i] == lined_up[partner_index] && fewer(i, partner_index))) {
        partner_index = i;
      }
    }
    partner_offset_ =
        static_cast<int>(partner_index) - static_cast<int>(rare_index_);
    partner_ = sources(static_cast<uint8_t>(text_[partner_index]));
    for (size_t cut = 1; cut < text_.size(); ++cut) {
      cuts_after_[static_cast<uint8_t>(text_[cut - 1])].push_back(
          static_cast<uint8_t>(cut));
    }
  }
}

#if defined(__SSE2__)

namespace {

inline __m128i Sources(__m128i bytes, const __m128i& case_value, bool by_case_bit,
                       const std::vector<uint8_t>& others) {
  __m128i hits = _mm_setzero_si128();
  if (by_case_bit) {
    hits = _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), case_value);
  }
  for (const uint8_t b : others) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(b))));
  }
  return hits;
}

inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline uint64_t Mask16(__m128i hits, int shift) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits)))
         << shift;
}

}  // namespace

size_t SearchFilter::SkipToRare(const uint8_t* bytes, size_t group,
                                size_t size) const {
  const __m128i case_value = _mm_set1_epi8(static_cast<char>(rare_.case_value));
  const bool by_case_bit = rare_.by_case_bit;
  const std::vector<uint8_t>& others = rare_.others;
  for (; group < size; group += kGroup) {
    const uint8_t* at = bytes + group;
    __m128i hits = Sources(Load(at), case_value, by_case_bit, others);
    hits = _mm_or_si128(hits, Sources(Load(at + 16), case_value, by_case_bit, others));
    hits = _mm_or_si128(hits, Sources(Load(at + 32), case_value, by_case_bit, others));
    hits = _mm_or_si128(hits, Sources(Load(at + 48), case_value, by_case_bit, others));
    if (_mm_movemask_epi8(hits) != 0) break;
  }
  return group;
}

void SearchFilter::GroupMasks(const uint8_t* group, uint64_t& rare,
                              uint64_t& partner) const {
  const __m128i rare_case = _mm_set1_epi8(static_cast<char>(rare_.case_value));
  const __m128i partner_case =
      _mm_set1_epi8(static_cast<char>(partner_.case_value));
  rare = 0;
  partner = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* at = group + 16 * i;
    rare |= Mask16(Sources(Load(at), rare_case, rare_.by_case_bit, rare_.others),
                   16 * i);
    if (partner_offset_ != 0) {
      partner |= Mask16(Sources(Load(at + partner_offset_), partner_case,
                                partner_.by_case_bit, partner_.others),
                        16 * i);
    }
  }
}

#endif

#if defined(QUIZDAY_WIDE_SEARCH)

namespace {

__attribute__((target("avx2"))) inline __m256i WideSources(
    __m256i bytes, __m256i case_value, bool by_case_bit,
    const std::vector<uint8_t>& others) {
  __m256i hits = _mm256_setzero_si256();
  if (by_case_bit) {
    hits = _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)),
                             case_value);
  }
  for (const uint8_t b : others) {
    hits = _mm256_or_si256(
        hits, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(b))));
  }
  return hits;
}

__attribute__((target("avx2"))) inline __m256i WideLoad(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline uint64_t WideMask(__m256i hits,
                                                         int shift) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hits)))
         << shift;
}

}  // namespace

__attribute__((target("avx2"))) size_t SearchFilter::SkipToRareWide(
    const uint8_t* bytes, size_t group, size_t size) const {
  const __m256i case_value = _mm256_set1_epi8(static_cast<char>(rare_.case_value));
  const bool by_case_bit = rare_.by_case_bit;
  const std::vector<uint8_t>& others = rare_.others;
  for (; group < size; group += kGroup) {
    const uint8_t* at = bytes + group;
    const __m256i hits = _mm256_or_si256(
        WideSources(WideLoad(at), case_value, by_case_bit, others),
        WideSources(WideLoad(at + 32), case_value, by_case_bit, others));
    if (_mm256_movemask_epi8(hits) != 0) break;
  }
  return group;
}

__attribute__((target("avx2"))) void SearchFilter::GroupMasksWide(
    const uint8_t* group, uint64_t& rare, uint64_t& partner) const {
  const __m256i rare_case = _mm256_set1_epi8(static_cast<char>(rare_.case_value));
  const __m256i partner_case =
      _mm256_set1_epi8(static_cast<char>(partner_.case_value));
  rare = 0;
  partner = 0;
  for (int i = 0; i < 2; ++i) {
    const uint8_t* at = group + 32 * i;
    rare |= WideMask(
        WideSources(WideLoad(at), rare_case, rare_.by_case_bit, rare_.others),
        32 * i);
    if (partner_offset_ != 0) {
      partner |= WideMask(WideSources(WideLoad(at + partner_offset_), partner_case,
                                      partner_.by_case_bit, partner_.others),
                          32 * i);
    }
  }
}

#else

size_t SearchFilter::SkipToRareWide(const uint8_t* bytes, size_t group,
                                    size_t size) const {
  return SkipToRareEachByte(bytes, group, size);
}

void SearchFilter::GroupMasksWide(const uint8_t* group, uint64_t& rare,
                                  uint64_t& partner) const {
  GroupMasksEachByte(group, rare, partner);
}

#endif

size_t SearchFilter::SkipToRareEachByte(const uint8_t* bytes, size_t group,
                                        size_t size) const {
  for (; group < size; group += kGroup) {
    for (size_t i = 0; i < kGroup; ++i) {
      if (upper_[bytes[group + i]] == rare_.folded) return group;
    }
  }
  return group;
}

void SearchFilter::GroupMasksEachByte(const uint8_t* group, uint64_t& rare,
                                      uint64_t& partner) const {
  rare = 0;
  partner = 0;
  for (size_t i = 0; i < kGroup; ++i) {
    if (upper_[group[i]] == rare_.folded) rare |= uint64_t{1} << i;
    if (partner_offset_ != 0 &&
        upper_[group[static_cast<ptrdiff_t>(i) + partner_offset_]] ==
            partner_.folded) {
      partner |= uint64_t{1} << i;
    }
  }
}

namespace {

// The first and last non-blank places in [from, to), or -1, -1.
std::pair<int, int> TextWithin(const uint8_t* record, int from, int to) {
  int first = from;
  while (first < to && record[first] == ' ') ++first;
  if (first == to) return {-1, -1};
  int last = to - 1;
  while (record[last] == ' ') --last;
  return {first, last};
}

bool AllBlank(const uint8_t* record, size_t from, size_t to) {
  static constexpr std::array<uint8_t, kFieldSize> kBlanks = [] {
    std::array<uint8_t, kFieldSize> blanks{};
    blanks.fill(' ');
    return blanks;
  }();
  return from >= to || std::memcmp(record + from, kBlanks.data(), to - from) == 0;
}

}  // namespace

// A match across the join puts k of the text's bytes (1 to size - 1) at the
// end of the question and the rest at the start of the answer. With the rare
// byte among the question's, at most size - 2 - rare_index_ text bytes follow
// it there; among the answer's, at most rare_index_ - 1 precede it.
bool SearchFilter::NearTheJoin(const uint8_t* record, size_t at) const {
  if (at < kFieldSize) {
    return AllBlank(record, at + text_.size() - 1 - rare_index_, kFieldSize);
  }
  return at < rare_index_ ||
         AllBlank(record, kFieldSize, at + 1 - rare_index_);
}

// The joined text meets at the question's last non-blank byte and the
// answer's first; a match across the join ends the one and starts the other.
bool SearchFilter::JoinHoldsText(const uint8_t* record) const {
  int last = kFieldSize - 1;
  while (last >= 0 && record[last] == ' ') --last;
  if (last < 0) return false;
  const std::vector<uint8_t>& cuts = cuts_after_[upper_[record[last]]];
  if (cuts.empty()) return false;
  const auto [answer_first, answer_last] =
      TextWithin(record, kFieldSize, kRecordSize);
  if (answer_first < 0) return false;
  int question_first = 0;
  while (record[question_first] == ' ') ++question_first;
  const auto question_size = static_cast<size_t>(last - question_first + 1);
  const auto answer_size = static_cast<size_t>(answer_last - answer_first + 1);
  for (const uint8_t cut : cuts) {
    if (cut > question_size || text_.size() - cut > answer_size) continue;
    const uint8_t* question_end = record + last + 1 - cut;
    const uint8_t* answer = record + answer_first;
    bool same = true;
    for (size_t i = 0; same && i < cut; ++i) {
      same = upper_[question_end[i]] == static_cast<uint8_t>(text_[i]);
    }
    for (size_t i = 0; same && i < text_.size() - cut; ++i) {
      same = upper_[answer[i]] == static_cast<uint8_t>(text_[cut + i]);
    }
    if (same) return true;
  }
  return false;
}

bool SearchFilter::Holds(const uint8_t* record) const {
  std::array<char, kRecordSize> joined;
  size_t size = 0;
  for (const int field : {0, kFieldSize}) {
    const auto [first, last] = TextWithin(record, field, field + kFieldSize);
    for (int i = first; first >= 0 && i <= last; ++i) {
      joined[size++] = static_cast<char>(upper_[record[i]]);
    }
  }
  return std::string_view(joined.data(), size).find(text_) != std::string_view::npos;
}

void SearchFilter::Scan(const char* block, size_t records,
                        std::vector<uint8_t>& found) const {
  if (wide_) {
    ScanWith<&SearchFilter::SkipToRareWide, &SearchFilter::GroupMasksWide>(
        block, records, found);
    return;
  }
#if defined(__SSE2__)
  ScanWith<&SearchFilter::SkipToRare, &SearchFilter::GroupMasks>(block, records,
                                                               found);
#else
  ScanEachByte(block, records, found);
#endif
}

void SearchFilter::ScanEachByte(const char* block, size_t records,
                                std::vector<uint8_t>& found) const {
  ScanWith<&SearchFilter::SkipToRareEachByte, &SearchFilter::GroupMasksEachByte>(
      block, records, found);
}

template <size_t (SearchFilter::*skip_to_rare)(const uint8_t*, size_t, size_t) const,
          void (SearchFilter::*group_masks)(const uint8_t*, uint64_t&,
                                            uint64_t&) const>
void SearchFilter::ScanWith(const char* block, size_t records,
                            std::vector<uint8_t>& found) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(block);
  const size_t size = records * kRecordSize;
  found.assign(records, 0);
  // 1: the rare byte stands near enough to the join for a match across it;
  // 2: the rare byte with the partner at its distance in the text.
  constexpr uint8_t kRare = 1;
  constexpr uint8_t kPair = 2;
  for (size_t group = (this->*skip_to_rare)(bytes, 0, size); group < size;
       group = (this->*skip_to_rare)(bytes, group + kGroup, size)) {
    uint64_t rare = 0;
    uint64_t partner = 0;
    (this->*group_masks)(bytes + group, rare, partner);
    const uint64_t pairs = rare & partner;
    for (uint64_t left = rare; left != 0; left &= left - 1) {
      const size_t at = group + static_cast<size_t>(std::countr_zero(left));
      if (at >= size) break;
      const size_t record = at / kRecordSize;
      if (partner_offset_ == 0 || (pairs >> (at - group) & 1) != 0) {
        found[record] |= kPair;
      } else if (NearTheJoin(bytes + record * kRecordSize,
                             at - record * kRecordSize)) {
        found[record] |= kRare;
      }
    }
  }
  for (size_t record = 0; record < records; ++record) {
    uint8_t& mark = found[record];
    if (mark == 0) continue;
    const uint8_t* bytes_of = bytes + record * kRecordSize;
    mark = (mark & kPair) != 0 ? Holds(bytes_of)
                               : partner_offset_ != 0 && JoinHoldsText(bytes_of);
  }
}

}  // namespace quizday
