#include "console/answer_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quizday {
namespace {

TEST(AnswerMatchTest, FoldingKeepsOnlyWhatChangesTheAnswer) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"The Beatles.", "beatles"},      // case, the article, a stray period
      {"  the   BEATLES ", "beatles"},  // blanks
      {"Simon & Garfunkel", "simonandgarfunkel"},
      {"Simon and Garfunkel", "simonandgarfunkel"},
      {"1,000", "1000"},
      {"Four", "4"},
      {"twenty", "20"},
      {"Twenty-one", "201"},  // number words only up to twenty
      {"A", "a"},             // an article alone is the answer
      {"An apple a day", "appleaday"},
      {"Don't Stop", "dontstop"},
      {"Washington, D.C.", "washingtondc"},
      {"!!!", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldAnswer(c.text), c.folded) << c.text;
}

TEST(AnswerMatchTest, TheAllowedEditsGrowWithTheAnswer) {
  EXPECT_EQ(AllowedEdits("nile"), 0);      // 4: exact
  EXPECT_EQ(AllowedEdits("paris"), 1);     // 5 to 8: one
  EXPECT_EQ(AllowedEdits("canberra"), 1);
  EXPECT_EQ(AllowedEdits("shakespeare"), 2);
  EXPECT_EQ(AllowedEdits("1000000000"), 0);  // a number is never forgiven
}

TEST(AnswerMatchTest, AlternatesAreSplitAtBlankSlashBlank) {
  EXPECT_EQ(AnswerAlternates("Four / 4"), (std::vector<std::string>{"Four", "4"}));
  EXPECT_EQ(AnswerAlternates("AC/DC"), (std::vector<std::string>{"AC/DC"}));
  EXPECT_EQ(AnswerAlternates(" / x /  "), (std::vector<std::string>{"x"}));
}

// Real questions' answers and the guesses callers type, each rule and each
// pitfall with its verdict.
TEST(AnswerMatchTest, VerdictsOnRealGuesses) {
  struct Case {
    const char* answer;
    const char* guess;
    bool right;
    const char* why;
  } cases[] = {
      {"Paris", "paris", true, "case"},
      {"Paris", "  Paris. ", true, "blanks and a stray period"},
      {"Paris", "Pairs", true, "two neighbours swapped: one edit"},
      {"Paris", "Parris", true, "one letter more"},
      {"Paris", "Prais", true, "swapped"},
      {"Paris", "Pari", true, "one letter less"},
      {"Paris", "Rome", false, "another city"},
      {"Nile", "Nil", false, "four letters: exact"},
      {"The Nile", "nile", true, "the article"},
      {"Nile", "the nile", true, "the article on the guess"},
      {"William Shakespeare", "william shakespear", true, "one edit of a long answer"},
      {"William Shakespeare", "wiliam shakespere", true, "two edits of a long answer"},
      {"William Shakespeare", "Shakespeare", false, "a part of the answer is not it"},
      {"Simon & Garfunkel", "simon and garfunkel", true, "& is and"},
      {"Four / 4", "4", true, "an alternate"},
      {"Four / 4", "four", true, "the other alternate"},
      {"4", "four", true, "number words are digits"},
      {"1,000", "1000", true, "a thousands comma"},
      {"1666", "1667", false, "a number is exact"},
      {"Air", "chair", false, "a short answer inside a longer guess"},
      {"Chair", "air", false, "a longer answer is not a part of it"},
      {"Amazon", "the Amazon river", false, "more words are another answer"},
      {"Au", "Ag", false, "two letters: exact"},
      {"True", "true", true, "a true-or-false answer"},
      {"True", "false", false, "the other one"},
      {"Canberra", "", false, "nothing typed"},
      {"Canberra", "...", false, "only punctuation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerMatches(c.answer, c.guess), c.right)
        << c.answer << " / guess " << c.guess << ": " << c.why;
  }
}

}  // namespace
}  // namespace quizday
