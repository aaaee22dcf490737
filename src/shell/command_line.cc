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
  std::vector<std::string> kept;
  for (size_t i = first; i < words.size(); ++i) {
    if (i > first && words[i] == "--codes") {
      line.codes_given = true;
      if (i + 1 < words.size()) line.codes = words[++i];
      continue;
    }
    if (i > first && words[i].starts_with("--codes=")) {
      line.codes_given = true;
      line.codes = words[i].substr(8);
      continue;
    }
    kept.push_back(words[i]);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) line.typed += ' ';
    line.typed += kept[i];
  }
  if (!kept.empty()) {
    line.word = CommandWord(kept.front());
    line.arguments.assign(kept.begin() + 1, kept.end());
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
