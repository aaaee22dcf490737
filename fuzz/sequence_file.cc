// The sequence file reader on any QUIZDAY.SEQ, beside a question file of
// three records: start-up's read, then, when it succeeds, the sequential
// bulletin's rewrite and a second read that must give the same prefix lines.
// Last, a whole `quizday SEQUENCE` run on fresh files: it ends normally
// exactly when start-up's read succeeds and the number names a record, and
// when it does not, QUIZDAY.SEQ stays byte for byte as it was.
#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "console/console.h"
#include "console/errors.h"
#include "console/format.h"
#include "fuzz_support.h"
#include "shell/shell.h"
#include "store/file_table.h"
#include "store/sequence_file.h"
#include "support/scripted_backend.h"

namespace fuzz = quizday::fuzz;
using quizday::FileTable;
using quizday::QuizdayError;
using quizday::SequenceFile;

namespace {

constexpr float kRecords = 3;

// Start-up's part: the question file as file 1 and RecordCount, then the
// sequence file. Nothing when the read ends in error 62 (fewer than six
// lines) or 6 (line 1 beyond double range); any other error is a fault.
std::optional<SequenceFile> ReadAsStartUp(FileTable& files, float& sequence_number) {
  try {
    files.OpenRecordFile(quizday::kQuestionFileName, 1);
    const auto record_count = static_cast<float>(quizday::RecordCount(files.FileLength(1)));
    SequenceFile read = quizday::ReadSequenceFile(files);
    if (files.IsOpen(2)) fuzz::Fail("the sequence file was left open");
    sequence_number = quizday::CorrectSequenceNumber(read.number, record_count);
    files.CloseAllFiles();
    return read;
  } catch (const QuizdayError& error) {
    if (error.number != quizday::kInputPastEnd && error.number != quizday::kOverflow) {
      fuzz::Fail("ReadSequenceFile raised an error other than 62 or 6");
    }
    return std::nullopt;
  }
}

void CheckRead(const SequenceFile& read, float number, const std::vector<std::string>& lines) {
  if (lines.size() < 6) fuzz::Fail("fewer than six lines read without error 62");
  for (size_t line = 2; line <= 6; ++line) {
    if (read.prefix_lines[line] != lines[line - 1]) fuzz::Fail("a prefix line differs");
  }
  if (number == 0 || number > kRecords) fuzz::Fail("SequenceNumber was not corrected");
}

void WriteFiles(std::string_view sequence_file) {
  fuzz::WriteWholeFile(quizday::kQuestionFileName,
                       std::string(static_cast<size_t>(kRecords) * quizday::kRecordSize, 'q'));
  fuzz::WriteWholeFile(quizday::kSequenceFileName, sequence_file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::AsText(data, size);
  fuzz::Scratch().Enter();
  const int free_before = fuzz::LowestFreeDescriptor();
  WriteFiles(bytes);

  quizday::ScriptedBackend backend;
  quizday::Console console(backend);
  bool names_a_record = false;
  {
    FileTable files;
    float number = 0;
    if (const std::optional<SequenceFile> read = ReadAsStartUp(files, number)) {
      names_a_record = quizday::RoundToWhole(number) >= 1;
      CheckRead(*read, number, fuzz::ExpectedTextLines(bytes));
      // Only the last line of a file can end in byte 10 (a 10 followed by
      // more text runs on into it). Written with a line end, that 10 takes
      // the line end into the line: line 6 then reads back longer.
      quizday::PrefixLines expected = read->prefix_lines;
      if (!expected[6].empty() && expected[6].back() == '\n') expected[6] += "\r\n";
      quizday::WriteSequenceFile(static_cast<double>(number) + 1, read->prefix_lines);

      FileTable again;
      float again_number = 0;
      const std::optional<SequenceFile> reread = ReadAsStartUp(again, again_number);
      if (!reread) fuzz::Fail("the rewritten sequence file does not read");
      if (reread->prefix_lines != expected) fuzz::Fail("the rewrite changed a prefix line");
    }
  }

  WriteFiles(bytes);
  const int status = quizday::RunQuizday(console, "SEQUENCE");
  if ((status == 0) != names_a_record) fuzz::Fail("the SEQUENCE run ended otherwise than its read");
  if (status != 0 && status != quizday::kInputPastEnd && status != quizday::kOverflow &&
      status != quizday::kBadRecordNumber) {
    fuzz::Fail("the SEQUENCE run ended with an unexpected status");
  }
  if (status != 0 && fuzz::ReadWholeFile(quizday::kSequenceFileName) != bytes) {
    fuzz::Fail("a failed SEQUENCE run changed QUIZDAY.SEQ");
  }
  if (fuzz::LowestFreeDescriptor() != free_before) fuzz::Fail("a file was left open");
  fuzz::Scratch().Leave();
  return 0;
}
