#include "store/line_break.h"

#include <string>

#include "console/format.h"

namespace quizday {

void LineBreak(std::span<char> question) {
  const std::string q = FieldText(question);
  int b = 1;  // no blank within the limit: break after the first character
  for (int column = kBreakLimit; column >= 1; --column) {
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
