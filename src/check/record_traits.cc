#include "check/record_traits.h"

#if defined(__SSE2__)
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

unsigned ByteClasses(const char* bytes) {
#if defined(__SSE2__)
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
  for (size_t i = 0; i + 16 <= kRecord; i += 16) scan(bytes + i);
  scan(bytes + kRecord - 16);  // the last 12, overlapping
  const __m128i top_control = _mm_set1_epi8(30);
  const bool control =
      _mm_movemask_epi8(_mm_or_si128(
          dels, _mm_cmpeq_epi8(_mm_min_epu8(lowest_less_one, top_control), lowest_less_one))) != 0;
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(lowest, _mm_setzero_si128())) != 0 ? kHasZero : 0u) |
         (control ? kHasControl : 0u) |
         (_mm_movemask_epi8(ampersands) != 0 ? kHasAmpersand : 0u) |
         (_mm_movemask_epi8(slashes) != 0 ? kHasSlash : 0u);
#else
  unsigned classes = 0;
  for (size_t i = 0; i < kRecord; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) classes |= kHasZero;
    if ((b >= 1 && b <= 31) || b == 127) classes |= kHasControl;
    if (b == '&') classes |= kHasAmpersand;
    if (b == '/') classes |= kHasSlash;
  }
  return classes;
#endif
}

// The question's length without its trailing blanks.
size_t TrimmedLength(const char* question) {
  return TrimmedEnd({question, kField}).size();
}

RecordTraits ExamineRecord(const char* record) {
  RecordTraits traits;
  if (record[0] == ' ') {
    traits.deleted = true;
    return traits;
  }
  const unsigned classes = ByteClasses(record);
  traits.zero_byte = (classes & kHasZero) != 0;
  traits.control_byte = (classes & kHasControl) != 0;

  // The rule the bulletins and the browse screen break a question by.
  const size_t length = TrimmedLength(record);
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
