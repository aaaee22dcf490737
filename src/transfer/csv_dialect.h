// The form of a CSV file of questions, told from its text: the delimiter
// and whether the first row is a header.
#pragma once

#include <string_view>

#include "transfer/csv_reader.h"

namespace quizday {

// The delimiter that splits the most of the first lines into exactly two
// fields, outside quotes: ',' ';' or '\t', and ',' when none does or on a tie.
char DetectDelimiter(std::string_view first_lines);

// A first row whose first field begins with the word "question" and whose
// second holds the word "answer", in any case ("Question,Correct Answer").
bool IsHeaderRow(const RawRow& row);

}  // namespace quizday
