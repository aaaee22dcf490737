// Steps both bulletin modes share.
#pragma once

#include <string>

#include "console/console.h"
#include "store/file_table.h"

namespace quizday {

// Closes all files, clears the screen, opens QUIZDAY.DBF as file 1 and
// returns RecordCount from its length, the fraction kept.
float OpenAndMeasureQuestionFile(Console& console, FileTable& files);

// The screen echo of each bulletin: the heading, an empty line and the
// question; "Answer: ", an empty line and the answer.
void EchoQuestion(Console& console, const std::string& month_day,
                  const std::string& question);
void EchoAnswer(Console& console, const std::string& answer);

// The fields of the record without their trailing blanks.
std::string TrimmedQuestion(const QuestionRecord& record);
std::string TrimmedAnswer(const QuestionRecord& record);

}  // namespace quizday
