// The whole editor, `quizday EDIT`, driven by any keys on the in-memory
// screen, in a scratch folder made afresh for each input. The first byte picks
// the question file; the others are keys (0xE0 and a byte are a key without a
// character). The run ends when the program has ended or waits for a key that
// the input does not have. Afterwards: no file left open, the run ended in a
// way the editor has, a question file of whole records is still one,
// QUIZDAY.SEQ is as it was and no other file is left behind.
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/errors.h"
#include "fuzz_support.h"
#include "shell/shell.h"
#include "store/file_table.h"
#include "support/scripted_backend.h"

namespace fuzz = quizday::fuzz;
using namespace std::string_view_literals;

namespace {

std::string Record(std::string_view question, std::string_view answer) {
  std::string record(quizday::kRecordSize, ' ');
  record.replace(0, question.size(), question);
  record.replace(quizday::kFieldSize, answer.size(), answer);
  return record;
}

// Five records: plain ones, a deleted one, a question long enough to be
// broken for the screen, and fields with zero and control bytes.
std::string FiveRecords() {
  return Record("What is the capital of France?", "Paris") + Record("", "") +
         Record(std::string(40, 'x') + " " + std::string(60, 'y'), "Long") +
         Record("Zero\0bytes\x1b[2J and \r\n"sv, "\x07\x08\x09") +
         Record("Last one", "5");
}

constexpr std::string_view kSequenceFile = " 2 \r\nQ> \r\nq> \r\nA> \r\na> \r\nsix\r\n";

struct QuestionFile {
  std::string content;
  bool whole;  // a whole number of records, which the run must keep
};

QuestionFile PickQuestionFile(uint8_t choice) {
  switch (choice % 4) {
    case 0: return {FiveRecords(), true};
    case 1: return {"", true};
    case 2: return {FiveRecords() + std::string(150, 'p'), false};
    default: return {Record("Only", "one"), true};
  }
}

bool ExpectedStatus(int status) {
  switch (status) {
    case 0:                          // Esc, Q, "User End!", "No More Records!"
    case quizday::kOverflow:         // a Go To number beyond double range
    case quizday::kBadRecordNumber:  // record 0 of a file with no record
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QuestionFile file = PickQuestionFile(data[0]);
  const std::vector<std::string> keys = fuzz::KeysFromBytes(fuzz::AsText(data + 1, size - 1));

  fuzz::Scratch().Enter();
  const int free_before = fuzz::LowestFreeDescriptor();
  fuzz::WriteWholeFile(quizday::kQuestionFileName, file.content);
  fuzz::WriteWholeFile(quizday::kSequenceFileName, kSequenceFile);

  quizday::ScriptedBackend backend;
  fuzz::PressKeys(backend, keys);
  quizday::Console console(backend);
  try {
    const int status = quizday::RunQuizday(console, "EDIT");
    if (!ExpectedStatus(status)) fuzz::Fail("the editor ended with an unexpected status");
  } catch (const quizday::ScriptedBackend::ScriptExhausted&) {
    // Waiting for a key that will never come: the end of this input.
  }

  const int64_t length = fuzz::FileSize(quizday::kQuestionFileName);
  if (length < 0) fuzz::Fail("QUIZDAY.DBF is gone");
  if (file.whole && length % quizday::kRecordSize != 0) {
    fuzz::Fail("QUIZDAY.DBF is no longer a whole number of records");
  }
  if (fuzz::ReadWholeFile(quizday::kSequenceFileName) != kSequenceFile) {
    fuzz::Fail("the editor changed QUIZDAY.SEQ");
  }
  for (const std::string& name : fuzz::FolderNames()) {
    if (name != quizday::kQuestionFileName && name != quizday::kSequenceFileName) {
      fuzz::Fail("the editor left another file behind");
    }
  }
  if (fuzz::LowestFreeDescriptor() != free_before) fuzz::Fail("a file was left open");
  fuzz::Scratch().Leave();
  return 0;
}
