#include <cstdio>

#include "console/format.h"
#include "console/program_exit.h"
#include "shell/shell.h"

namespace quizday {

const char* const kErrorMessageTable[43] = {
    "02 Syntax Error",
    "03 Return WithOut Gosub",
    "04 Out of DATA",
    "05 Illegal Function Call",
    "06 Overflow ",
    "07 Out Of Memory",
    "09 Subscript Out Of Range",
    "10 Duplicate Definition",
    "11 Division By Zero",
    "13 TYPE MisMatch",
    "14 Out Of String Space",
    "16 String Formula Too Complex",
    "19 No Resume",
    "20 RESUME Without Error",
    "24 Device Timeout",
    "25 Device Fault",
    "27 Out Of Paper",
    "39 CASE ELSE Expected",
    "40 Variable Required",
    "50 FIELD Overflow",
    "51 Internal Error",
    "52 Bad File Name Or Number",
    "53 File NOT Found",
    "54 Bad File Mode",
    "55 File Already Open",
    "56 Field Statement Active",
    "57 Device l/O Error",
    "58 File Already Exists",
    "59 Bad Record Length",
    "61 Disk Full",
    "62 Input Past End Of File",
    "63 Bad Record Number",
    "64 Bad File Name",
    "67 Too Many Files",
    "68 Device UnAvailable",
    "69 Communications-Buffer Overflow",
    "70 Permission Denied",
    "71 Disk NOT Ready",
    "72 Disk-Media Error",
    "73 Advanced Feature UnAvailable",
    "74 Rename Across Disks",
    "75 Path/File Access Error",
    "76 Path NOT Found",
};

std::string ErrorMessage(int error_number) {
  for (const char* entry : kErrorMessageTable) {
    if (TextToNumber(std::string_view(entry, 2)) == error_number) return entry;
  }
  return {};
}

namespace {

// A bad record number on a file without a complete record gives the file its
// first record, so that the next editor run has something to show.
void SeedEmptyQuestionFile(FileTable& files) {
  files.CloseAllFiles();
  files.OpenRecordFile(kQuestionFileName, 1);
  if (files.FileLength(1) < kRecordSize) {
    AssignFixed(files.RecordBuffer.question(), "First Entry!");
    files.WriteRecord(1, 1);
  }
  files.CloseAllFiles();
}

}  // namespace

int RunErrorTrap(RunState& state, int error_number) {
  const std::string message = ErrorMessage(error_number);
  try {
    if (!message.empty()) {
      state.console.MoveCursor(10, 2);
      state.console.WriteLine(message);
    }
    if (error_number == kBadRecordNumber) SeedEmptyQuestionFile(state.files);
    state.files.CloseAllFiles();
  } catch (const QuizdayError& second) {
    // Not trapped again: say so and end with the first number.
    std::fprintf(stderr, "quizday: error %d while reporting error %d\n",
                 second.number, error_number);
  }
  if (!state.console.backend().HasKeyboard()) {
    if (message.empty()) {
      std::fprintf(stderr, "quizday: error %d\n", error_number);
    } else {
      std::fprintf(stderr, "quizday: %s\n", message.c_str());
    }
  }
  return error_number;
}

}  // namespace quizday
