#include "bulletin/bulletin_common.h"

#include "console/format.h"

namespace quizday {

float OpenAndMeasureQuestionFile(Console& console, FileTable& files) {
  files.CloseAllFiles();
  console.ClearScreen();
  files.OpenRecordFile(kQuestionFileName, 1);
  return static_cast<float>(RecordCount(files.FileLength(1)));
}

void EchoQuestion(Console& console, const std::string& month_day,
                  const std::string& question) {
  console.WriteText("Quizday Question For ");
  console.WriteLine(month_day);
  console.WriteLine();
  console.WriteLine(question);
}

void EchoAnswer(Console& console, const std::string& answer) {
  console.WriteLine("Answer: ");
  console.WriteLine();
  console.WriteLine(answer);
}

std::string ForBoard(std::string_view line, CodeDialect codes) {
  std::string out = TranslateColourCodes(line, codes);
  if (codes == CodeDialect::kPcboard) return out;
  for (size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    if (at + 1 == out.size() || out[at + 1] != '\n') out.insert(at + 1, 1, '\n');
  }
  return out;
}

std::string TrimmedQuestion(const QuestionRecord& record) {
  return TrimRight(FieldText(record.question()));
}

std::string TrimmedAnswer(const QuestionRecord& record) {
  return TrimRight(FieldText(record.answer()));
}

}  // namespace quizday
