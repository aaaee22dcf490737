// The ways a run leaves its normal flow. Each is an exception caught once, at
// the top of the program, so that every way out unwinds through the owners of
// files and of the terminal. A numbered failure is a QuizdayError.
#pragma once

#include <string>

#include "console/errors.h"

namespace quizday {

// The run is over (EndProgram); the top closes every file.
struct ProgramEnd {
  int status = kExitSuccess;
};

// Start the whole program again with the same command line (Restart).
struct RestartRequest {};

// The run needs the keyboard but there is none (no terminal).
struct NoKeyboard {
  std::string what;
};

}  // namespace quizday
