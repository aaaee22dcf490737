// quizday: the daily trivia bulletins and the question editor.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "console/console.h"
#include "console/errors.h"
#include "console/headless_backend.h"
#include "console/terminal_backend.h"
#include "shell/command_line.h"
#include "shell/shell.h"
#include "shell/tools.h"

namespace {

// A standard descriptor closed at the start (a daemon's child, a cron
// wrapper's `<&- >&- 2>&-`) is opened on /dev/null before anything else is
// opened: otherwise the first file opened takes its number, and whatever is
// written to standard error lands in it. Output sent there is dropped, which
// is what the caller asked for by closing it, and the run's status stays
// its own.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the lower ones are open.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      // No /dev/null (a bare chroot): no file may be opened safely.
      static constexpr char kMessage[] =
          "quizday: descriptor 0, 1 or 2 is closed and /dev/null cannot be opened\n";
      if (fd != STDERR_FILENO) {
        [[maybe_unused]] const ssize_t told =
            write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      }
      _exit(1);
    }
  }
}

// Standard output that could not be written (a full disk, /dev/full) fails
// the run that wrote it, as every write error does. `error` is a write's
// errno already known to have failed.
int CloseStandardOutput(int status, int error = 0) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || error != 0;
  if (error == 0) error = errno;
  // A standard output closed before the start (EBADF) had nothing to lose.
  if (std::fclose(stdout) != 0 && !failed && errno != EBADF) {
    failed = true;
    error = errno;
  }
  if (!failed) return status;
  const quizday::QuizdayError write_error(
      quizday::ErrorNumberFromErrno(error != 0 ? error : EIO), "standard output");
  quizday::ReportError(quizday::ErrorReportText(write_error));
  return status == quizday::kExitSuccess ? write_error.number : status;
}

int Run(const quizday::CommandLine& line) {
  // --codes goes with a word that writes bulletins, and names a dialect.
  quizday::CodeDialect codes = quizday::CodeDialect::kPcboard;
  if (line.codes_given) {
    if (!quizday::IsBulletinWord(line.word) && line.word != "DOOR") {
      quizday::ReportError((line.word.empty() ? std::string("--codes") : line.word) +
                           ": --codes goes with SEQUENCE, RANDOM, SHUFFLE or DOOR (see "
                           "quizday --help)");
      return quizday::kExitUsage;
    }
    const std::optional<quizday::CodeDialect> named =
        quizday::CodeDialectNamed(line.codes);
    if (!named) {
      quizday::ReportError(std::string("--codes takes ") + quizday::kCodeDialectNames +
                           (line.codes.empty() ? std::string()
                                               : ", not '" + line.codes + "'") +
                           " (see quizday --help)");
      return quizday::kExitUsage;
    }
    codes = *named;
  }
  // INIT, --help, --version, EXPORT, IMPORT, CHECK: plain tools, no screen.
  if (std::optional<int> status = quizday::RunTool(line)) {
    return CloseStandardOutput(*status);
  }

  // Without a terminal (cron, a board's nightly event) no terminal is
  // touched: the screen goes to standard output as plain lines, or nowhere
  // with --quiet, and a run that needs the keyboard says so and ends. The
  // editor has nothing to be quiet about and keeps its terminal.
  const bool quiet = line.quiet && quizday::CommandWord(line.typed) != "EDIT";
  std::unique_ptr<quizday::ConsoleBackend> backend;
  quizday::HeadlessBackend* headless = nullptr;
  if (!quiet && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) {
    std::string error;
    backend = quizday::TerminalBackend::Create(error);
    if (!backend) {
      quizday::ReportError(error);
      return quizday::kExitUnfitTerminal;
    }
  } else {
    auto plain = std::make_unique<quizday::HeadlessBackend>(quiet ? nullptr : stdout);
    headless = plain.get();
    backend = std::move(plain);
  }
  quizday::Console console(*backend);
  const int status =
      quizday::RunQuizday(console, line.typed, quizday::SystemEntropy, codes);
  console.Finish();
  // The usage text is on standard output (or nowhere, quiet); standard error
  // says what was wrong and where help is, as a mistyped cron line is mailed.
  if (status == quizday::kExitUsage) {
    const std::string& word = line.word;
    const bool known = quizday::IsBulletinWord(word) || word == "EDIT";
    quizday::ReportError(
        line.typed.empty() ? std::string("no command word (see quizday --help)")
        : known && !line.arguments.empty()
            ? word + ": unexpected '" + line.arguments.front() + "' (see quizday --help)"
            : "unknown command word '" + line.typed + "' (see quizday --help)");
  }
  return CloseStandardOutput(status, headless ? headless->write_error() : 0);
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  // Only the character set: numbers are read and written in the program's own
  // forms, never the locale's.
  std::setlocale(LC_CTYPE, "");
  const quizday::CommandLine line =
      quizday::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  return Run(line);
}
