// Breaking a long question for 80-column screens and bulletins.
#pragma once

#include <span>

namespace quizday {

inline constexpr int kBreakLimit = 78;

// Puts one byte 13 after the last blank within columns 1-78 of the field (after
// column 1 when there is none); the field's last byte falls off the end.
void LineBreak(std::span<char> question);

// Applies LineBreak when the question without trailing blanks is longer than
// 78 characters.
void BreakLongQuestion(std::span<char> question);

}  // namespace quizday
