// Whether a caller's guess is the answer: forgiving of what does not change
// the answer, and strict about what does.
//
// Both sides are folded first: letters to lower case; blanks and
// punctuation dropped; "&" read as "and"; a leading article (a, an, the)
// dropped; the number words zero to twenty read as their digits; so
// "The  Beatles." is "beatles", "1,000" is "1000" and "Four" is "4". Then the
// guess may be a few edits (insertions, deletions, changes, or two
// neighbours swapped) away from the answer, more for a longer answer: none
// up to 4 characters after folding, 1 up to 8, 2 beyond. A number is never
// forgiven an edit: 1666 is not 1667.
//
// The answer field may hold alternates, separated by " / " (blank, slash,
// blank): "Four / 4". A guess is compared with each alternate whole, so a
// short answer never matches inside a longer guess ("air" is not "chair",
// and "the Amazon river" is not "Amazon").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quizday {

// The alternates of an answer field, as written, without their blanks
// around.
std::vector<std::string> AnswerAlternates(std::string_view answer);

// The folded form of a text, as compared.
std::string FoldAnswer(std::string_view text);

// The edits a guess may be away from an answer of this folded form.
int AllowedEdits(std::string_view folded_answer);

// Whether `guess` is the answer `answer` (a whole answer field).
bool AnswerMatches(std::string_view answer, std::string_view guess);

}  // namespace quizday
