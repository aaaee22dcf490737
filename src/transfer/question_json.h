// Questions as JSON, in the two shapes question sets come in: an array of
// {"question": ..., "answer": ...} objects, and the public trivia databases'
// {"results": [{"question", "correct_answer", "incorrect_answers", ...}]}.
// Read as a stream of events, one question at a time, so that input of any
// length passes through a fixed amount of memory.
#pragma once

#include <cstdint>
#include <functional>

#include "transfer/byte_input.h"
#include "transfer/csv_reader.h"

namespace quizday {

enum class JsonShape { kNone, kArray, kResults };

struct JsonOptions {
  // Appends the choices (correct and incorrect answers, in an order drawn
  // from `seed`) to the question as "(A) ... (B) ...", and the answer names
  // the right one's letter: "(B) Paris".
  bool choices = false;
  uint64_t seed = 0;
};

// Hands each question to `row` as a RawRow of two fields, with its line; an
// item that cannot be a question comes with its faults, and a syntax error
// ends the input as a row with ends_input set. Returns the shape found
// (kNone, after one faulty row, when the text has neither).
JsonShape ReadQuestionJson(ByteInput& input, const JsonOptions& options,
                           const std::function<void(RawRow&)>& row);

}  // namespace quizday
