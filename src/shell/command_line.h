// The command line taken apart: the options before the command word, the
// word, and what follows it. Options of one word (IMPORT's, CHECK's) are
// taken from `arguments` by that word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quizday {

struct CommandLine {
  // --quiet: nothing on standard output when the run succeeds.
  bool quiet = false;
  // Everything after the options, joined by blanks: what start-up compares
  // as the command word, so "RANDOM x" is no RANDOM.
  std::string typed;
  // The first word after the options by the command-word rules ("CHECK"),
  // and the words after it as typed.
  std::string word;
  std::vector<std::string> arguments;
  // --codes DIALECT (or --codes=DIALECT) after the word, taken out of
  // `typed` and `arguments`: whether it was given, and its value ("" when
  // none followed).
  bool codes_given = false;
  std::string codes;
};

// `words` are the command line's words after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& words);

// Removes every `option` from `arguments`; true when there was one.
bool TakeOption(std::vector<std::string>& arguments, std::string_view option);

}  // namespace quizday
