#include <algorithm>

#include "bulletin/bulletin_common.h"
#include "bulletin/bulletins.h"
#include "bulletin/day_file.h"
#include "console/format.h"
#include "console/program_exit.h"
#include "fs/replace_file.h"
#include "store/line_break.h"

namespace quizday {

double ChooseRandomRecord(float draw, double whole_records) {
  // In double, so that the product stays below whole_records for any file.
  const double record = WholePart(static_cast<double>(draw) * whole_records) + 1;
  return std::min(record, whole_records);
}

void RunRandomBulletin(Console& console, FileTable& files,
                       RandomGenerator& random, CodeDialect codes) {
  const float record_count = OpenAndMeasureQuestionFile(console, files);
  // One draw over every whole record; a file without one has nothing to show.
  const double whole_records = WholePart(record_count);
  if (whole_records < 1) EndWithoutBulletin(console, files, kNoCompleteRecord);
  const double record = ChooseRandomRecord(random.NextRandom(), whole_records);

  files.ReadRecord(1, record);
  WriteRandomLayout(console, files, record, record_count, codes);
  files.CloseAllFiles();
  console.WriteLine();
}

void EndWithoutBulletin(Console& console, FileTable& files, const char* message) {
  console.WriteLine();
  console.WriteLine(message);
  if (!console.backend().HasKeyboard()) ReportError(message);
  files.CloseAllFiles();
  throw ProgramEnd{kExitNoRecord};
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
void WriteRandomLayout(
    Console& console, FileTable& files, double record, float record_count,
    CodeDialect codes,
    const std::function<void(std::string_view question_bulletin)>& before_renames) {
  // The layout's colours, for a board that gets them translated; a board
  // that reads @X codes itself gets the layout as it always was, without.
  const bool coloured = codes != CodeDialect::kPcboard;
  auto scheme = [&](const char* code) { return coloured ? std::string(code) : ""; };
  const QuestionRecord shown = files.RecordBuffer;  // as stored, before the break
  BreakLongQuestion(files.RecordBuffer.question());
  const std::string question = TrimmedQuestion(files.RecordBuffer);
  const std::string answer = TrimmedAnswer(files.RecordBuffer);
  const std::string month_day = MonthDay(console.Today());
  const std::string record_text = NumericPrintForm(static_cast<float>(record));

  // Each bulletin goes to a new file beside it, and so does QUIZDAY.DAY;
  // they are renamed into place, the bulletins first, only once all three
  // are whole on disk, so a failure on the way leaves both old bulletins as
  // they were.
  FileReplacement question_bulletin(kQuestionBulletinName, &files);
  console.WriteLine();
  console.WriteText("Random # : ");
  console.WriteLine(record_text);
  console.WriteLine();
  EchoQuestion(console, month_day, question);
  const std::string question_text =
      ForBoard(scheme("@X00@X0E") + "Quizday Question For " + month_day + "  Question : " +
                   record_text + " Of " + NumericPrintForm(record_count),
               codes) +
      "\r\n\r\n" + ForBoard(scheme("@X0F") + question + scheme("@XFF"), codes) + "\r\n";
  question_bulletin.Write(question_text);
  console.WriteLine();

  FileReplacement answer_bulletin(kAnswerBulletinName, &files);
  EchoAnswer(console, answer);
  answer_bulletin.Write(ForBoard(scheme("@X00@X0E") + "Quizday Answer: ", codes), true);
  answer_bulletin.Write("", true);
  answer_bulletin.Write(ForBoard(scheme("@X0A") + answer + scheme("@XFF"), codes), true);
  console.WriteLine();
  answer_bulletin.Write("", true);
  answer_bulletin.Write(kTitleLine, true);
  console.WriteLine(kTitleLine);
  NextDayFile day_file(IsoDay(console.Today()), shown, &files);
  FinishTogether({&question_bulletin, &answer_bulletin, &day_file.replacement()});
  if (before_renames) before_renames(question_text);
  CommitTogether({&question_bulletin, &answer_bulletin, &day_file.replacement()});
}

}  // namespace quizday
