#include "shell/tools.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include "bulletin/bulletins.h"
#include "console/errors.h"
#include "shell/file_check.h"
#include "shell/shell.h"
#include "store/transfer.h"
#include "store/whole_io.h"

namespace quizday {
namespace {

constexpr char kHelpText[] =
    "Usage: quizday WORD\n"
    "\n"
    "The daily trivia bulletins of a bulletin board, and the editor of their\n"
    "questions. Works on fixed file names in the current directory. The word\n"
    "may be in any case.\n"
    "\n"
    "Words:\n"
    "  SEQUENCE   write the bulletins for the record QUIZDAY.SEQ names, and\n"
    "             store the next number there\n"
    "  RANDOM     write the bulletins for a record picked at random\n"
    "  EDIT       browse, search, edit, add and delete questions; Q packs the\n"
    "             file on leaving (needs a terminal of 80x25)\n"
    "  EXPORT     write the questions to standard output as CSV in UTF-8\n"
    "  IMPORT     append the questions of CSV on standard input\n"
    "  CHECK      report what the other words would meet in the files\n"
    "  --help     show this text\n"
    "  --version  show the program's name and version\n"
    "\n"
    "Files:\n"
    "  QUIZDAY.DBF  the questions: 300-byte records, created empty when\n"
    "               missing\n"
    "  QUIZDAY.SEQ  the next record number and five prefix lines; it must\n"
    "               exist for SEQUENCE, RANDOM and EDIT\n"
    "  QUIZDAY.QUE  the question bulletin\n"
    "  QUIZDAY.ANS  the answer bulletin\n"
    "  tempfile     the work file while packing\n"
    "\n"
    "Exit status:\n"
    "  0      the run did its work\n"
    "  1      RANDOM found no complete record; a run needing the keyboard\n"
    "         had no terminal; CHECK found something to report; IMPORT\n"
    "         rejected its input\n"
    "  2      no word, or an unknown one: the usage text was shown\n"
    "  129    the editor's terminal went away\n"
    "  other  the number of the error message shown, such as 53 (a file\n"
    "         not found: QUIZDAY.SEQ), 61 (disk full), 62 (QUIZDAY.SEQ\n"
    "         shorter than six lines), 63 (bad record number), 70 (the\n"
    "         file is held by another run), 75 (access refused)\n"
    "\n"
    "See quizday(1).\n";

void WriteOut(int fd, std::string_view text) {
  if (const int error = WriteAll(fd, text.data(), text.size()); error != 0) {
    RaiseErrno(error);
  }
}

std::string ReadAllInput() {
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
  }
}

int Export() {
  FileTable files;
  ExportQuestions(files, [](std::string_view text) {
    WriteOut(STDOUT_FILENO, text);
  });
  return 0;
}

int Import() {
  if (isatty(STDIN_FILENO)) {
    ReportError("reading CSV from the terminal; end it with Ctrl-D");
  }
  const std::string csv = ReadAllInput();
  FileTable files;
  const ImportResult result = ImportQuestions(files, csv);
  for (const std::string& problem : result.problems) {
    ReportError(problem);
  }
  if (!result.problems.empty()) {
    ReportError("nothing imported");
    return kExitRejected;
  }
  WriteOut(STDOUT_FILENO,
           "Imported " + std::to_string(result.added) +
               (result.added == 1 ? " question" : " questions") + " into " +
               kQuestionFileName + "\n");
  return 0;
}

int Check() {
  FileTable files;
  const CheckReport report = CheckQuestionFiles(files);
  std::string text;
  for (const std::string& line : report.lines) text += line + "\n";
  WriteOut(STDOUT_FILENO, text);
  return report.findings == 0 ? 0 : kExitFoundSomething;
}

}  // namespace

std::optional<int> RunTool(const std::string& command_line) {
  const std::string word = CommandWord(command_line);
  int (*tool)() = nullptr;
  if (word == "--HELP") {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  if (word == "--VERSION") {
    std::printf("%s\n", kTitleLine);
    return 0;
  }
  if (word == "EXPORT") tool = Export;
  if (word == "IMPORT") tool = Import;
  if (word == "CHECK") tool = Check;
  if (tool == nullptr) return std::nullopt;

  int error_number;
  try {
    return tool();
  } catch (const QuizdayError& error) {
    error_number = error.number;
  } catch (const std::bad_alloc&) {
    error_number = kOutOfMemory;
  }
  ReportError(ErrorReportText(error_number));
  return error_number;
}

}  // namespace quizday
