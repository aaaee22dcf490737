#include "store/question_hash.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace quizday {
namespace {

constexpr int kDirectoryBits = 16;
constexpr size_t kDirectorySize = size_t{1} << kDirectoryBits;
constexpr size_t kSmallestRecentLimit = 1 << 16;
constexpr size_t kFirstCapacity = 1 << 16;

// The code page's lower-case letters with their capitals, so that É and é
// compare alike.
unsigned char FoldCase(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b - 'A' + 'a');
  switch (b) {
    case 0x80: return 0x87;  // Ç
    case 0x9A: return 0x81;  // Ü
    case 0x90: return 0x82;  // É
    case 0x8E: return 0x84;  // Ä
    case 0x8F: return 0x86;  // Å
    case 0x92: return 0x91;  // Æ
    case 0x99: return 0x94;  // Ö
    case 0xA5: return 0xA4;  // Ñ
    default: return b;
  }
}

// Letters, digits and the code page's letters and signs above 127 count;
// blanks, ASCII punctuation, control glyphs and the no-break space do not.
bool Counts(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
         (b >= 'A' && b <= 'Z') || (b >= 0x80 && b != 0xFF);
}

uint64_t Finish(uint64_t h) {  // spreads every bit over the top ones
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h == 0 ? 1 : h;  // 0 marks a free slot
}

size_t Slot(uint64_t hash, size_t mask) { return static_cast<size_t>(hash) & mask; }

}  // namespace

namespace {

constexpr uint64_t kPrime = 0x100000001B3ull;
constexpr uint64_t kBasis = 0xCBF29CE484222325ull;

uint64_t TextHash(std::string_view text) {
  uint64_t h = kBasis;
  bool any = false;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!Counts(b)) continue;
    h = (h ^ FoldCase(b)) * kPrime;
    any = true;
  }
  if (!any) {
    // "???" and "!!!" stay apart: such a text compares by its bytes.
    h ^= 0x9E3779B97F4A7C15ull;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * kPrime;
  }
  return h;
}

std::string ChoiceMark(char letter) { return std::string(" (") + letter + ") "; }

}  // namespace

uint64_t QuestionKeyHash(std::span<const char> field) {
  std::string_view question(field.data(), field.size());
  while (!question.empty() &&
         (question.back() == ' ' || question.back() == '\0')) {
    question.remove_suffix(1);
  }
  // Choices after the question, " (A) Rome (B) Paris", count in any order.
  const size_t first = question.find(ChoiceMark('A'));
  if (first != std::string_view::npos &&
      question.find(ChoiceMark('B'), first) != std::string_view::npos) {
    std::vector<uint64_t> choices;
    size_t at = first;
    for (char letter = 'A'; at != std::string_view::npos && letter <= 'Z';
         ++letter) {
      const size_t begin = at + 5;
      const size_t next = question.find(ChoiceMark(static_cast<char>(letter + 1)), begin);
      choices.push_back(Finish(TextHash(question.substr(
          begin, next == std::string_view::npos ? next : next - begin))));
      at = next;
    }
    std::sort(choices.begin(), choices.end());
    uint64_t h = TextHash(question.substr(0, first));
    for (uint64_t choice : choices) h = Finish(h ^ choice);
    return Finish(h);
  }
  return Finish(TextHash(question));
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
  if (sorted_count_ == 0) return false;
  const size_t bucket = static_cast<size_t>(hash >> (64 - kDirectoryBits));
  const uint64_t* begin = sorted_ + directory_[bucket];
  const uint64_t* end = sorted_ + directory_[bucket + 1];
  return std::binary_search(begin, end, hash);
}

bool QuestionHashSet::Insert(uint64_t hash) {
  if (hash == 0) hash = 1;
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

void QuestionHashSet::Merge() {
  // The new hashes, gathered at the front of their table and sorted, go into
  // the array from its end backwards.
  size_t k = 0;
  for (uint64_t h : recent_) {
    if (h != 0) recent_[k++] = h;
  }
  std::sort(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(k));
  Reserve(std::max(sorted_count_ + k, kFirstCapacity));
  directory_.resize(kDirectorySize + 1);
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

  // The directory: where each run of equal top bits begins.
  size_t at = 0;
  for (size_t bucket = 0; bucket <= kDirectorySize; ++bucket) {
    while (at < sorted_count_ &&
           static_cast<size_t>(sorted_[at] >> (64 - kDirectoryBits)) < bucket) {
      ++at;
    }
    directory_[bucket] = static_cast<uint32_t>(at);
  }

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
