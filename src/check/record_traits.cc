#include "check/record_traits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/answer_match.h"
#include "console/format.h"
#include "keys/vector_unit.h"
#include "keys/question_hash.h"
#include "store/line_break.h"
#include "store/question_record.h"
#include "transfer/character_references.h"

namespace quizday {
namespace {

constexpr auto kRecord = static_cast<size_t>(kRecordSize);
constexpr auto kField = static_cast<size_t>(kFieldSize);
constexpr auto kBreak = static_cast<size_t>(kBreakLimit);

// "&amp;", "&eacute;", "&#39;": a character reference a web page's text
// brought along, which the bulletins would show as it stands; those IMPORT
// decodes, no others.
bool HasReference(std::string_view text) {
  for (size_t at = text.find('&'); at != std::string_view::npos;
       at = text.find('&', at + 1)) {
    if (ReferenceLength(text, at) > 0) return true;
  }
  return false;
}

// Whether two of the answer's " / " alternates fold to one text: the door
// takes each alternate as right, so they are one alternate written twice.
bool AlternatesRepeat(std::string_view answer) {
  if (answer.find(" / ") == std::string_view::npos) return false;
  std::vector<std::string> folded;
  for (const std::string& alternate : AnswerAlternates(answer)) {
    folded.push_back(FoldAnswer(alternate));
  }
  std::sort(folded.begin(), folded.end());
  return std::adjacent_find(folded.begin(), folded.end()) != folded.end();
}

}  // namespace

namespace {

RecordBytes ScanBytes(const char* record) {
  RecordBytes scan;
  for (size_t i = 0; i < kRecord; ++i) {
    const auto b = static_cast<unsigned char>(record[i]);
    if (b == 0) scan.classes |= kHasZero;
    if ((b >= 1 && b <= 31) || b == 127) scan.classes |= kHasControl;
    if (b == '&') scan.classes |= kHasAmpersand;
    if (b == '/') scan.classes |= kHasSlash;
    if (i < kField && b != ' ') scan.question_length = i + 1;
  }
  return scan;
}

#if defined(__SSE2__)
RecordBytes ScanSse2(const char* record) {
  // Minima over the record, byte by byte: of the bytes (0 when a zero byte
  // is there) and of the bytes less one (at most 30 when one of 1-31 is).
  const __m128i one = _mm_set1_epi8(1);
  const __m128i del = _mm_set1_epi8(127);
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i slash = _mm_set1_epi8('/');
  __m128i lowest = _mm_set1_epi8(-1), lowest_less_one = lowest;
  __m128i dels = _mm_setzero_si128(), ampersands = dels, slashes = dels;
  auto scan = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    lowest = _mm_min_epu8(lowest, v);
    lowest_less_one = _mm_min_epu8(lowest_less_one, _mm_sub_epi8(v, one));
    dels = _mm_or_si128(dels, _mm_cmpeq_epi8(v, del));
    ampersands = _mm_or_si128(ampersands, _mm_cmpeq_epi8(v, ampersand));
    slashes = _mm_or_si128(slashes, _mm_cmpeq_epi8(v, slash));
  };
  for (size_t i = 0; i + 16 <= kRecord; i += 16) scan(record + i);
  scan(record + kRecord - 16);  // the last 12, overlapping
  const __m128i top_control = _mm_set1_epi8(30);
  const bool control =
      _mm_movemask_epi8(_mm_or_si128(
          dels, _mm_cmpeq_epi8(_mm_min_epu8(lowest_less_one, top_control), lowest_less_one))) != 0;
  RecordBytes bytes;
  bytes.classes =
      (_mm_movemask_epi8(_mm_cmpeq_epi8(lowest, _mm_setzero_si128())) != 0 ? kHasZero : 0u) |
      (control ? kHasControl : 0u) | (_mm_movemask_epi8(ampersands) != 0 ? kHasAmpersand : 0u) |
      (_mm_movemask_epi8(slashes) != 0 ? kHasSlash : 0u);
  bytes.question_length = TrimmedEnd({record, kField}).size();
  return bytes;
}
#endif

#if defined(__x86_64__)
enum : char { kZ = 1, kC0 = 2, kC1 = 4, kC7 = 8, kA = 16, kS = 32 };

// Each byte's classes as the bits its low and its high four bits share in
// two tables of 16: zero (0x00), control (0x01-0x0F, 0x10-0x1F and 0x7F, a
// bit each) and '&' (0x26), '/' (0x2F); those of 32 bytes joined to `found`.
__attribute__((target("avx2"))) inline __m256i JoinClasses(__m256i found, __m256i v) {
  const __m256i low_table = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      kZ | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1 | kA,
      kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1, kC0 | kC1,
      kC0 | kC1 | kC7 | kS));
  const __m256i high_table = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(kZ | kC0, kC1, kA | kS, 0, 0, 0, 0, kC7, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble));
  const __m256i high =
      _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_or_si256(found, _mm256_and_si256(low, high));
}

__attribute__((target("avx2"))) inline __m256i Load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// 32 bytes at a time; the question's last byte other than a blank comes
// from the same loads.
__attribute__((target("avx2"))) RecordBytes ScanAvx2(const char* record) {
  __m256i found = _mm256_setzero_si256();
  // The question's bytes other than blanks, a bit each, in the first five
  // steps (bytes 0-159, the question's 150 and ten of the answer's).
  uint32_t not_blank[5];
  for (size_t step = 0; step < 5; ++step) {
    const __m256i v = Load32(record + 32 * step);
    found = JoinClasses(found, v);
    not_blank[step] = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))));
  }
  not_blank[4] &= (uint32_t{1} << (kField - 128)) - 1;
  for (size_t at = 160; at + 32 <= kRecord; at += 32) found = JoinClasses(found, Load32(record + at));
  found = JoinClasses(found, Load32(record + kRecord - 32));  // the last 12, overlapping
  const auto any = [found](char bits) __attribute__((target("avx2"))) {
    return _mm256_testz_si256(found, _mm256_set1_epi8(bits)) == 0;
  };
  RecordBytes bytes;
  bytes.classes = (any(kZ) ? kHasZero : 0u) | (any(kC0 | kC1 | kC7) ? kHasControl : 0u) |
                  (any(kA) ? kHasAmpersand : 0u) | (any(kS) ? kHasSlash : 0u);
  for (size_t step = 5; step-- > 0;) {
    if (not_blank[step] != 0) {
      bytes.question_length = 32 * step + 32 - static_cast<size_t>(__builtin_clz(not_blank[step]));
      break;
    }
  }
  return bytes;
}
#endif

}  // namespace

RecordBytes ScanRecordBytes(const char* record, ScanSteps steps) {
#if defined(__x86_64__)
  // Asked once: a call for every record costs.
  static const bool avx2 = HasVectorUnit(VectorUnit::kAvx2);
  if (steps == ScanSteps::kAvx2 && avx2) return ScanAvx2(record);
#endif
#if defined(__SSE2__)
  if (steps != ScanSteps::kBytes) return ScanSse2(record);
#endif
  return ScanBytes(record);
}

RecordBytes ScanRecordBytes(const char* record) {
  return ScanRecordBytes(record, ScanSteps::kAvx2);
}

RecordTraits ExamineRecord(const char* record) {
  RecordTraits traits;
  if (record[0] == ' ') {
    traits.deleted = true;
    return traits;
  }
  const RecordBytes bytes = ScanRecordBytes(record);
  const unsigned classes = bytes.classes;
  traits.zero_byte = (classes & kHasZero) != 0;
  traits.control_byte = (classes & kHasControl) != 0;

  // The rule the bulletins and the browse screen break a question by.
  const size_t length = bytes.question_length;
  if (length > kBreak) {
    traits.long_question = true;
    traits.no_blank = std::memchr(record, ' ', kBreak) == nullptr;
    traits.full_length = length == kField;
  }
  traits.entity = (classes & kHasAmpersand) != 0 &&
                  (HasReference(std::string_view(record, length)) ||
                   HasReference(std::string_view(record + kField, kField)));
  traits.same_alternates = (classes & kHasSlash) != 0 &&
                           AlternatesRepeat(std::string_view(record + kField, kField));
  traits.hash = QuestionKeyHash(std::span<const char>(record, length));
  return traits;
}

}  // namespace quizday
