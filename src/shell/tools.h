// The command words that need no screen: --help, --version, EXPORT, IMPORT
// and CHECK. They write to standard output and standard error directly and
// read no QUIZDAY.SEQ before they start, so they work without a terminal and
// in a directory the other words would refuse.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quizday {

// The exit status, when the command line (the words after the program's
// name) names one of these words (by the command-word rules); nothing
// otherwise. A failing file operation shows "quizday: " and its message on
// standard error and ends with its number.
std::optional<int> RunTool(const std::vector<std::string>& words);

}  // namespace quizday
