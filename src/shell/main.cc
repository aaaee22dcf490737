// quizday: the daily trivia bulletins and the question editor.
#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/console.h"
#include "console/errors.h"
#include "console/headless_backend.h"
#include "console/terminal_backend.h"
#include "shell/shell.h"
#include "shell/tools.h"

namespace {

// The text after the program's name, as one line: the words joined by blanks.
std::string CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character set: numbers are read and written in the program's own
  // forms, never the locale's.
  std::setlocale(LC_CTYPE, "");
  const std::string command_line = CommandLine(argc, argv);
  // --help, --version, EXPORT, IMPORT, CHECK: plain tools, no screen.
  if (std::optional<int> status =
          quizday::RunTool(std::vector<std::string>(argv + 1, argv + argc))) {
    return *status;
  }

  // Without a terminal (cron, a board's nightly event) no terminal is
  // touched: the screen goes to standard output as plain lines, and a run
  // that needs the keyboard says so and ends.
  std::unique_ptr<quizday::ConsoleBackend> backend;
  if (isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) {
    std::string error;
    backend = quizday::TerminalBackend::Create(error);
    if (!backend) {
      quizday::ReportError(error);
      return quizday::kExitUnfitTerminal;
    }
  } else {
    backend = std::make_unique<quizday::HeadlessBackend>();
  }
  quizday::Console console(*backend);
  const int status = quizday::RunQuizday(console, command_line);
  console.Finish();
  return status;
}
