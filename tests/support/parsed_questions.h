// What ParseQuestions gives, as text that a test compares whole.
#pragma once

#include <string>

#include "transfer/question_import.h"

namespace quizday::testing {

// One "line: reason" line for each problem, in order ("line: place:
// reason" for a JSON item).
inline std::string Problems(const ParsedQuestions& parsed) {
  std::string text;
  for (const ImportProblem& p : parsed.problems) {
    text += std::to_string(p.line) + ": " + (p.where.empty() ? "" : p.where + ": ") +
            p.reason + "\n";
  }
  return text;
}

}  // namespace quizday::testing
