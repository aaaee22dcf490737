#include "bulletin/bulletin_common.h"
#include "bulletin/bulletins.h"
#include "console/format.h"
#include "store/line_break.h"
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
float RunSequentialBulletin(Console& console, FileTable& files) {
  const float record_count = OpenAndMeasureQuestionFile(console, files);
  const SequenceFile sequence = ReadSequenceFile(files, AfterReading::kKeepOpen);
  const float sequence_number = CorrectSequenceNumber(sequence.number, record_count);
  const PrefixLines& prefix = sequence.prefix_lines;

  console.WriteLine();
  console.WriteText("Sequence #: ");
  console.WriteLine(NumericPrintForm(sequence_number));
  console.WriteLine();

  files.ReadRecord(1, sequence_number);
  BreakLongQuestion(files.RecordBuffer.question());
  const std::string question = TrimmedQuestion(files.RecordBuffer);
  const std::string answer = TrimmedAnswer(files.RecordBuffer);
  const std::string month_day = MonthDay(console.Today());

  files.OpenTextFile(kQuestionBulletinName, 3, TextMode::kOutput);
  EchoQuestion(console, month_day, question);
  files.WriteFileText(3,
                      "@X00" + prefix[2] + "Quizday Question For " + month_day +
                          "         (" + NumericPrintForm(sequence_number) +
                          "/" + NumericPrintForm(record_count) + ")",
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
  console.WriteLine(kTitleLine);
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, kTitleLine, true);
  files.CloseAllFiles();

  WriteSequenceFile(sequence_number + 1.0f, prefix);
  files.CloseAllFiles();
  return sequence_number;
}

}  // namespace quizday
