#include "console/answer_match.h"

#include <algorithm>
#include <array>

namespace quizday {
namespace {

bool IsLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c >= 0x80;  // code page 437's letters
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<std::string_view, 21> kNumberWords = {
    "zero",    "one",     "two",       "three",    "four",     "five",     "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",   "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen", "twenty"};

// The words of a text, lower-cased; "&" is a word of its own.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (const char c : text) {
    if (c == '&') {
      end_word();
      words.emplace_back("and");
    } else if (IsLetterOrDigit(static_cast<unsigned char>(c))) {
      word += Lower(c);
    } else if (c != '\'' && c != ',' && c != '.') {
      end_word();  // blanks and most punctuation part words
    }
    // An apostrophe, a thousands comma or a period joins what it stands in:
    // "don't", "1,000", "St.Louis" (the comma and period dropped).
  }
  end_word();
  return words;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Edits between a and b, two neighbours swapped counting as one (optimal
// string alignment), giving up above `limit`.
int EditDistance(std::string_view a, std::string_view b, int limit) {
  const size_t n = a.size();
  const size_t m = b.size();
  const size_t apart = n > m ? n - m : m - n;
  if (apart > static_cast<size_t>(limit)) return limit + 1;
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const int change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::vector<std::string> AnswerAlternates(std::string_view answer) {
  std::vector<std::string> alternates;
  constexpr std::string_view kSeparator = " / ";
  for (size_t start = 0;;) {
    const size_t end = answer.find(kSeparator, start);
    std::string_view piece = answer.substr(start, end - start);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) alternates.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + kSeparator.size();
  }
  return alternates;
}

std::string FoldAnswer(std::string_view text) {
  std::vector<std::string> words = Words(text);
  if (words.size() > 1 &&
      (words.front() == "a" || words.front() == "an" || words.front() == "the")) {
    words.erase(words.begin());
  }
  std::string folded;
  for (const std::string& word : words) {
    const auto number = std::find(kNumberWords.begin(), kNumberWords.end(), word);
    folded += number != kNumberWords.end()
                  ? std::to_string(std::distance(kNumberWords.begin(), number))
                  : word;
  }
  return folded;
}

int AllowedEdits(std::string_view folded_answer) {
  if (AllDigits(folded_answer)) return 0;
  if (folded_answer.size() <= 4) return 0;
  if (folded_answer.size() <= 8) return 1;
  return 2;
}

bool AnswerMatches(std::string_view answer, std::string_view guess) {
  const std::string folded_guess = FoldAnswer(guess);
  if (folded_guess.empty()) return false;
  for (const std::string& alternate : AnswerAlternates(answer)) {
    const std::string folded = FoldAnswer(alternate);
    if (folded.empty()) continue;
    const int allowed = AllowedEdits(folded);
    if (EditDistance(folded, folded_guess, allowed) <= allowed) return true;
  }
  return false;
}

}  // namespace quizday
