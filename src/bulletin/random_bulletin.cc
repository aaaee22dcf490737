#include <algorithm>

#include "bulletin/bulletin_common.h"
#include "bulletin/bulletins.h"
#include "console/format.h"
#include "console/program_exit.h"
#include "store/line_break.h"

namespace quizday {

double ChooseRandomRecord(float draw, double whole_records) {
  // In double, so that the product stays below whole_records for any file.
  const double record = WholePart(static_cast<double>(draw) * whole_records) + 1;
  return std::min(record, whole_records);
}

// The random layout. QUIZDAY.QUE:
//   "Quizday Question For " MM-DD "  Question : " r " Of " count
//   (empty)
//   question
// QUIZDAY.ANS:
//   "Quizday Answer: "
//   (empty)
//   answer
//   (empty)
//   title line
void RunRandomBulletin(Console& console, FileTable& files,
                       RandomGenerator& random) {
  const float record_count = OpenAndMeasureQuestionFile(console, files);
  // One draw over every whole record; a file without one has nothing to show.
  const double whole_records = WholePart(record_count);
  if (whole_records < 1) {
    static constexpr char kMessage[] =
        "QUIZDAY.DBF Holds No Complete Question - No Bulletin Written!";
    console.WriteLine();
    console.WriteLine(kMessage);
    if (!console.backend().HasKeyboard()) ReportError(kMessage);
    files.CloseAllFiles();
    throw ProgramEnd{kExitNoRecord};
  }
  const double record = ChooseRandomRecord(random.NextRandom(), whole_records);

  files.ReadRecord(1, record);
  BreakLongQuestion(files.RecordBuffer.question());
  const std::string question = TrimmedQuestion(files.RecordBuffer);
  const std::string answer = TrimmedAnswer(files.RecordBuffer);
  const std::string month_day = MonthDay(console.Today());
  const std::string record_text = NumericPrintForm(static_cast<float>(record));

  files.OpenTextFile(kQuestionBulletinName, 3, TextMode::kOutput);
  console.WriteLine();
  console.WriteText("Random # : ");
  console.WriteLine(record_text);
  console.WriteLine();
  EchoQuestion(console, month_day, question);
  files.WriteFileText(3,
                      "Quizday Question For " + month_day + "  Question : " +
                          record_text + " Of " + NumericPrintForm(record_count),
                      true);
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, question, true);
  console.WriteLine();
  files.CloseFile(3);

  files.OpenTextFile(kAnswerBulletinName, 3, TextMode::kOutput);
  EchoAnswer(console, answer);
  files.WriteFileText(3, "Quizday Answer: ", true);
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, answer, true);
  console.WriteLine();
  files.WriteFileText(3, "", true);
  files.WriteFileText(3, kTitleLine, true);
  console.WriteLine(kTitleLine);
  files.CloseAllFiles();
  console.WriteLine();
}

}  // namespace quizday
