// The text-line reader on any file: the input becomes a file, read line by
// line until error 62, and the lines must be the ones the reading rules give.
#include <cstdint>
#include <string>
#include <vector>

#include "console/program_exit.h"
#include "fuzz_support.h"
#include "store/file_table.h"

namespace fuzz = quizday::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::AsText(data, size);
  fuzz::Scratch().Enter();
  const int free_before = fuzz::LowestFreeDescriptor();
  fuzz::WriteWholeFile("LINES.TXT", bytes);

  std::vector<std::string> lines;
  {
    quizday::FileTable files;
    files.OpenTextFile("LINES.TXT", 1, quizday::TextMode::kInput);
    try {
      // Every line but the first takes at least one byte: more lines than
      // bytes would be a reader that stopped moving.
      while (lines.size() <= size + 1) lines.push_back(files.ReadTextLine(1));
      fuzz::Fail("more lines than the file has bytes");
    } catch (const quizday::QuizdayError& error) {
      if (error.number != quizday::kInputPastEnd) fuzz::Fail("an error other than 62");
    }
    // At the end the reader keeps saying so.
    try {
      files.ReadTextLine(1);
      fuzz::Fail("a line read after the end");
    } catch (const quizday::QuizdayError& error) {
      if (error.number != quizday::kInputPastEnd) fuzz::Fail("an error other than 62");
    }
    files.CloseFile(1);
  }
  if (lines != fuzz::ExpectedTextLines(bytes)) {
    fuzz::Fail("the lines differ from the reading rules");
  }
  if (fuzz::LowestFreeDescriptor() != free_before) fuzz::Fail("a file was left open");
  fuzz::Scratch().Leave();
  return 0;
}
