#include "store/line_break.h"

#include <cstddef>
#include <string>

#include "console/format.h"

namespace quizday {

void LineBreak(std::span<char> question) {
  const std::string q = FieldText(question);
  // No blank within the limit: break after the first character.
  std::size_t b = 1;
  for (std::size_t column = kBreakLimit; column >= 1; --column) {
    if (q[column - 1] == ' ') {
      b = column;
      break;
    }
  }
  // 151 bytes into a 150-byte field: the last column falls off.
  AssignFixed(question, q.substr(0, b) + '\r' + q.substr(b));
}

void BreakLongQuestion(std::span<char> question) {
  if (TrimRight(FieldText(question)).size() > kBreakLimit) LineBreak(question);
}

}  // namespace quizday
