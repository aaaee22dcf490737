// Numbered failures: the one exception that carries an error number, the
// numbers raised by name, the message texts, the exit statuses and the one way
// a failure is told on standard error.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quizday {

// A numbered failure: the one error trap shows its message and ends the run.
// The file and the advice, when known, go into what standard error is told.
struct QuizdayError {
  QuizdayError(int number_in, std::string file_in = {},
               std::string advice_in = {})
      : number(number_in),
        file(std::move(file_in)),
        advice(std::move(advice_in)) {}

  int number;
  std::string file;    // the file it concerns: "QUIZDAY.SEQ"
  std::string advice;  // why, or what to do about it
};

// The advice of every 70: which other run holds the file. `holder` is a kind
// of run ("a bulletin run"); empty when it is not known.
inline std::string HeldByAnotherRun(std::string_view holder) {
  return "held by another quizday run" +
         (holder.empty() ? std::string() : ": " + std::string(holder)) +
         "; run again once it ends";
}

// Gives a failure its file when it names none yet.
inline void NameFile(QuizdayError& error, std::string_view file) {
  if (error.file.empty()) error.file = file;
}

// Error numbers raised by name in the code.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kBadFileNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kFileAlreadyExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kRenameAcrossDisks = 74;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;

[[noreturn]] inline void RaiseError(int number) { throw QuizdayError{number}; }

// Maps a failed system call's errno onto the error numbers.
int ErrorNumberFromErrno(int error);
[[noreturn]] inline void RaiseErrno(int error) {
  RaiseError(ErrorNumberFromErrno(error));
}

// The 43 texts, each beginning with its two-digit number.
extern const char* const kErrorMessageTable[43];
// The text for a number, or "" when the table has none.
std::string ErrorMessage(int error_number);

// How a run ends for whoever started it. A run ended by an error ends with
// the error number instead.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitNoKeyboard = 1,      // the run needs a terminal and has none
  kExitNoRecord = 1,        // RANDOM, SEQUENCE: no complete record to show
  kExitRejected = 1,        // IMPORT: the input was refused whole
  kExitFoundSomething = 1,  // CHECK: an error, or with --strict a note
  kExitNotMade = 1,         // INIT: a file could not be made
  kExitUsage = 2,           // no command word, or an unknown one
  // The terminal cannot show the screen, or the operator left its too-small
  // screen.
  kExitUnfitTerminal = 1,
};

// Writes "quizday: ", the text and a line end to standard error.
void ReportError(std::string_view text);
// The error's message, or "error N" for a number the table does not hold.
std::string ErrorReportText(int error_number);
// "FILE: " before the message and " (advice)" after it, each when known:
// "QUIZDAY.SEQ: 53 File NOT Found (run `quizday INIT` to make one)".
std::string ErrorReportText(const QuizdayError& error);

}  // namespace quizday
