// Steps both bulletin modes share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/colour_codes.h"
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

// The random layout, for the record in RecordBuffer, which is record number
// `record` of `record_count`: QUIZDAY.QUE and QUIZDAY.ANS replaced whole,
// and their echo on the screen. `before_renames`, when given, is called
// with the new QUIZDAY.QUE's bytes once both files are whole on disk, before
// either takes its name. The caller then closes all files.
void WriteRandomLayout(
    Console& console, FileTable& files, double record, float record_count,
    CodeDialect codes = CodeDialect::kPcboard,
    const std::function<void(std::string_view question_bulletin)>& before_renames = {});

// A bulletin line for the board: its @X codes in the dialect, and, in every
// dialect but pcboard, the byte 13 that LineBreak put alone inside a long
// question made 13, 10 (alone it would send an ANSI caller's cursor back over
// the first half).
std::string ForBoard(std::string_view line, CodeDialect codes);

inline constexpr char kNoCompleteRecord[] =
    "QUIZDAY.DBF Holds No Complete Question - No Bulletin Written!";

// Shows the message (on standard error too without a terminal), closes all
// files and ends the run with kExitNoRecord: there was no record to show.
[[noreturn]] void EndWithoutBulletin(Console& console, FileTable& files,
                                     const char* message);

// The fields of the record without their trailing blanks.
std::string TrimmedQuestion(const QuestionRecord& record);
std::string TrimmedAnswer(const QuestionRecord& record);

}  // namespace quizday
