// The command words that need no screen: --help, --version, INIT, EXPORT,
// IMPORT and CHECK. They write to standard output and standard error directly and
// read no QUIZDAY.SEQ before they start, so they work without a terminal and
// in a directory the other words would refuse.
#pragma once

#include <optional>

#include "shell/command_line.h"

namespace quizday {

// The exit status, when the command line's word is one of these; nothing
// otherwise. A failing file operation shows "quizday: " and its message on
// standard error and ends with its number; words the tool does not take end
// with the usage status.
std::optional<int> RunTool(const CommandLine& line);

}  // namespace quizday
