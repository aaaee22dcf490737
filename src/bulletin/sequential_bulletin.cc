#include "bulletin/bulletins.h"
#include "bulletin/bulletin_common.h"
#include "bulletin/line_break.h"
#include "console/format.h"
#include "store/sequence_file.h"

namespace quizday {

// The sequential layout. QUIZDAY.QUE:
//   "@X00" prefix2 "Quizday Question For " MM-DD "         (" n "/" count ")"
//   (empty)
//   prefix3 question
// QUIZDAY.ANS:
//   prefix4 "Quizday Answer: "
//   (empty)
//   prefix5 answer "@XFF"
//   (empty)
//   title line
// Every line ends with 13, 10; the numbers are in the numeric print form.
void RunSequentialBulletin(RunState& state) {
  Console& console = state.console;
  FileTable& files = state.files;
  const auto& prefix = state.prefix_lines;

  OpenAndMeasureQuestionFile(state);
  RereadSequenceFile(state);

  console.WriteLine();
  console.WriteText("Sequence #: ");
  console.WriteLine(NumericPrintForm(state.sequence_number));
  console.WriteLine();

  files.ReadRecord(1, state.sequence_number);
  BreakLongQuestion(files.RecordBuffer.question());
  const std::string question = TrimmedQuestion(state);
  const std::string answer = TrimmedAnswer(state);
  const std::string month_day = MonthDay(console.Today());

  files.OpenTextFile(kQuestionBulletinName, 3, TextMode::kOutput);
  EchoQuestion(console, month_day, question);
  files.WriteFileText(3,
                      "@X00" + prefix[2] + "Quizday Question For " + month_day +
                          "         (" + NumericPrintForm(state.sequence_number) +
                          "/" + NumericPrintForm(state.record_count) + ")",
                      true);
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, prefix[3] + question, true);
  console.WriteLine();
  files.CloseFile(3);

  files.OpenTextFile(kAnswerBulletinName, 3, TextMode::kOutput);
  EchoAnswer(console, answer);
  files.WriteFileText(3, prefix[4] + "Quizday Answer: ", true);
  console.WriteLine();
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, prefix[5] + answer + "@XFF", true);
  console.WriteLine(state.title_line);
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, state.title_line, true);
  files.CloseAllFiles();

  WriteSequenceFile(state);
  state.bulletin_written = 1;
  files.CloseAllFiles();
}

}  // namespace quizday
