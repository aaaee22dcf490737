#include "bulletin/bulletin_common.h"
#include "bulletin/bulletins.h"
#include "bulletin/day_file.h"
#include "console/format.h"
#include "fs/replace_file.h"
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
float RunSequentialBulletin(Console& console, FileTable& files, CodeDialect codes) {
  const float record_count = OpenAndMeasureQuestionFile(console, files);
  // A file without a whole record has nothing to show: no bulletin, and
  // QUIZDAY.SEQ stays as it is.
  if (WholePart(record_count) < 1) EndWithoutBulletin(console, files, kNoCompleteRecord);
  const SequenceFile sequence = ReadSequenceFile(files, AfterReading::kKeepOpen);
  const float sequence_number = CorrectSequenceNumber(sequence.number, record_count);
  const PrefixLines& prefix = sequence.prefix_lines;

  console.WriteLine();
  console.WriteText("Sequence #: ");
  console.WriteLine(NumericPrintForm(sequence_number));
  console.WriteLine();

  try {
    files.ReadRecord(1, sequence_number);
  } catch (QuizdayError& error) {
    // The number came from line 1 of QUIZDAY.SEQ: that is what to mend.
    if (error.number == kBadRecordNumber) {
      error.file = kSequenceFileName;
      error.advice = "line 1 reads " + TrimLeft(TrimRight(NumericPrintForm(sequence_number))) +
                     "; put the number of the next record there, from 1 to " +
                     std::to_string(static_cast<int64_t>(WholePart(record_count)));
    }
    throw;
  }
  const QuestionRecord shown = files.RecordBuffer;  // as stored, before the break
  BreakLongQuestion(files.RecordBuffer.question());
  const std::string question = TrimmedQuestion(files.RecordBuffer);
  const std::string answer = TrimmedAnswer(files.RecordBuffer);
  const std::string month_day = MonthDay(console.Today());

  // Each bulletin goes to a new file beside it, and so does QUIZDAY.DAY;
  // they are renamed into place, the bulletins first, only once all three
  // are whole on disk, so a failure on the way leaves both old bulletins as
  // they were, and the sequence file too.
  FileReplacement question_bulletin(kQuestionBulletinName, &files);
  EchoQuestion(console, month_day, question);
  question_bulletin.Write(ForBoard("@X00" + prefix[2] + "Quizday Question For " +
                                       month_day + "         (" +
                                       NumericPrintForm(sequence_number) + "/" +
                                       NumericPrintForm(record_count) + ")",
                                   codes),
                          true);
  question_bulletin.Write("", true);
  question_bulletin.Write(ForBoard(prefix[3] + question, codes), true);
  console.WriteLine();

  FileReplacement answer_bulletin(kAnswerBulletinName, &files);
  EchoAnswer(console, answer);
  answer_bulletin.Write(ForBoard(prefix[4] + "Quizday Answer: ", codes), true);
  console.WriteLine();
  answer_bulletin.Write("", true);
  answer_bulletin.Write(ForBoard(prefix[5] + answer + "@XFF", codes), true);
  console.WriteLine(kTitleLine);
  answer_bulletin.Write("", true);
  answer_bulletin.Write(kTitleLine, true);
  NextDayFile day_file(IsoDay(console.Today()), shown, &files);
  FinishTogether({&question_bulletin, &answer_bulletin, &day_file.replacement()});
  CommitTogether({&question_bulletin, &answer_bulletin, &day_file.replacement()});
  files.CloseAllFiles();

  WriteSequenceFile(static_cast<double>(sequence_number) + 1, prefix);
  files.CloseAllFiles();
  return sequence_number;
}

}  // namespace quizday
