#include "shell/command_line.h"

#include <algorithm>

#include "shell/shell.h"

namespace quizday {

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  size_t first = 0;
  // Options come before the word; anything after the word is the word's.
  for (; first < words.size(); ++first) {
    if (words[first] == "--quiet") {
      line.quiet = true;
    } else {
      break;
    }
  }
  for (size_t i = first; i < words.size(); ++i) {
    if (i > first) line.typed += ' ';
    line.typed += words[i];
  }
  if (first < words.size()) {
    line.word = CommandWord(words[first]);
    line.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                          words.end());
  }
  return line;
}

bool TakeOption(std::vector<std::string>& arguments, std::string_view option) {
  const auto kept = std::remove(arguments.begin(), arguments.end(), option);
  const bool found = kept != arguments.end();
  arguments.erase(kept, arguments.end());
  return found;
}

}  // namespace quizday
