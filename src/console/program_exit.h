// The ways a run leaves its normal flow. Each is an exception caught once, at
// the top of the program, so that every way out unwinds through the owners of
// files and of the terminal.
#pragma once

#include <string>

namespace quizday {

// A numbered failure: the one error trap shows its message and ends the run.
struct QuizdayError {
  int number;
};

// The run is over (EndProgram); the top closes every file.
struct ProgramEnd {
  int status = 0;
};

// Start the whole program again with the same command line (Restart).
struct RestartRequest {};

// The run needs the keyboard but there is none (no terminal).
struct NoKeyboard {
  std::string what;
};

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
inline constexpr int kPermissionDenied = 70;
inline constexpr int kRenameAcrossDisks = 74;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;

[[noreturn]] inline void RaiseError(int number) { throw QuizdayError{number}; }

}  // namespace quizday
