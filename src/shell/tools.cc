#include "shell/tools.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "bulletin/bulletins.h"
#include "check/file_check.h"
#include "door/door_session.h"
#include "door/score_store.h"
#include "console/errors.h"
#include "fs/new_file.h"
#include "fs/whole_io.h"
#include "shell/shell.h"
#include "transfer/byte_input.h"
#include "transfer/transfer.h"

namespace quizday {
namespace {

constexpr char kHelpText[] =
    "Usage: quizday [--quiet] WORD [OPTION]...\n"
    "\n"
    "The daily trivia bulletins of a bulletin board, and the editor of their\n"
    "questions. Works on fixed file names in the current directory. The word\n"
    "may be in any case.\n"
    "\n"
    "A new board, in its folder:\n"
    "  quizday INIT                    make QUIZDAY.SEQ and an empty QUIZDAY.DBF\n"
    "  quizday IMPORT < questions.csv  add questions (or quizday EDIT)\n"
    "  quizday --quiet SEQUENCE        each day, from cron\n"
    "\n"
    "Words:\n"
    "  INIT       make QUIZDAY.SEQ (next record 1, empty prefix lines) and an\n"
    "             empty QUIZDAY.DBF, each only where it is missing\n"
    "  SEQUENCE   write the bulletins for the record QUIZDAY.SEQ names, and\n"
    "             store the next number there\n"
    "  RANDOM     write the bulletins for a record picked at random\n"
    "  SHUFFLE    write the bulletins for a question picked at random among\n"
    "             those not yet asked in this round (kept in QUIZDAY.RND)\n"
    "             after SEQUENCE, RANDOM or SHUFFLE:\n"
    "               --codes DIALECT  the bulletins' @X colour codes as pcboard\n"
    "                                (as written, the default), ansi, pipe,\n"
    "                                ctrl-a or plain (docs/boards.md)\n"
    "  EDIT       browse, search, edit, add and delete questions; Q packs the\n"
    "             file on leaving (needs a terminal of 80x25)\n"
    "  EXPORT     write the questions to standard output as CSV in UTF-8\n"
    "  IMPORT     append the questions of CSV (or JSON) on standard input,\n"
    "             all or nothing; options after the word:\n"
    "               --delimiter C      , ; or tab (found from the first lines)\n"
    "               --skip-bad         import the good rows, report the bad\n"
    "               --keep-duplicates  also questions already there\n"
    "               --json             an array of {question, answer}, or\n"
    "                                  {\"results\": [...]} of a trivia database\n"
    "               --choices          with --json: the choices into the\n"
    "                                  question, \"(A) ... (B) ...\"\n"
    "  DOOR       the callers' door: today's question, one answer each, with\n"
    "             scores in QUIZDAY.SDB (docs/door.md); after the word:\n"
    "               DROPFILE or -D DROPFILE  DOOR32.SYS or DOOR.SYS, or its folder\n"
    "               --local          at this terminal, as a test caller\n"
    "               --idle SECONDS   end an idle caller (120)\n"
    "               --codes DIALECT  QUIZDAY.TOP's colour codes\n"
    "  SCORES     the callers' scores: this month, --month YYYY-MM or --all;\n"
    "             --forget ALIAS removes a caller\n"
    "  CHECK      report what the other words would meet in the files: errors\n"
    "             (status 1) and notes; with --strict notes give status 1 too\n"
    "  -h, --help show this text\n"
    "  --version  show the program's version and licence\n"
    "\n"
    "Options before the word:\n"
    "  --quiet    nothing on standard output when the run succeeds (for cron);\n"
    "             errors still go to standard error with their status, and\n"
    "             so do CHECK's errors (its notes too with --strict)\n"
    "\n"
    "Files:\n"
    "  QUIZDAY.DBF  the questions: 300-byte records, created empty when\n"
    "               missing\n"
    "  QUIZDAY.SEQ  six lines with CR LF line ends: the next record number and\n"
    "               five prefix lines; it must exist for SEQUENCE, RANDOM,\n"
    "               SHUFFLE and EDIT\n"
    "  QUIZDAY.QUE  the question bulletin\n"
    "  QUIZDAY.ANS  the answer bulletin: the answer to the same run's question\n"
    "  QUIZDAY.RND  the questions SHUFFLE has asked in this round\n"
    "  QUIZDAY.DAY  the question the bulletins show, and the one before\n"
    "  QUIZDAY.SDB  the callers' tries and scores (SQLite)\n"
    "  QUIZDAY.TOP  the scoreboard bulletin, written by the door\n"
    "  QUIZDAY.LCK  the board's lock: one SEQUENCE, RANDOM or SHUFFLE run at a\n"
    "               time; made by the first, and kept\n"
    "  tempfile     the work file while packing or importing\n"
    "\n"
    "Exit status:\n"
    "  0      the run did its work\n"
    "  1      SEQUENCE, RANDOM or SHUFFLE found no complete record; a run\n"
    "         needing the keyboard had no terminal; CHECK found an error;\n"
    "         IMPORT rejected its input or skipped bad rows; INIT could not\n"
    "         make a file\n"
    "  2      no word, an unknown one or a stray argument: the usage text\n"
    "         was shown, and standard error says which\n"
    "  129    the editor's terminal went away\n"
    "  other  the number of the error message shown, such as 53 (a file\n"
    "         not found: QUIZDAY.SEQ), 61 (disk full), 62 (QUIZDAY.SEQ\n"
    "         shorter than six lines), 63 (bad record number), 70 (the\n"
    "         file is held by another run), 75 (access refused)\n"
    "\n"
    "See quizday(1).\n";

constexpr char kVersionText[] =
    "quizday " QUIZDAY_VERSION "\n"
    "Copyright (C) 2026 The QUIZDAY authors\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The lines of a new QUIZDAY.SEQ: record 1 next, five empty prefix lines.
constexpr char kNewSequenceFile[] = "1\r\n\r\n\r\n\r\n\r\n\r\n";

// Words after a tool's word that it does not take: the usage status.
int UnexpectedArguments(const std::string& word,
                        const std::vector<std::string>& arguments) {
  ReportError(word + ": unexpected '" + arguments.front() +
              "' (see quizday --help)");
  return kExitUsage;
}

void WriteOut(int fd, std::string_view text) {
  if (const int error = WriteAll(fd, text.data(), text.size()); error != 0) {
    throw QuizdayError(ErrorNumberFromErrno(error),
                       fd == STDOUT_FILENO ? "standard output" : "standard error");
  }
}

int Export(const CommandLine&) {
  FileTable files;
  try {
    ExportQuestions(files, [](std::string_view text) {
      WriteOut(STDOUT_FILENO, text);
    });
  } catch (QuizdayError& error) {
    NameFile(error, kQuestionFileName);
    if (error.number == kFileNotFound && error.file == kQuestionFileName) {
      error.advice = "run `quizday INIT` to make one";
    }
    throw;
  }
  return 0;
}

// Makes the two files a board needs where they are missing; an existing file
// is never opened for writing.
int Init(const CommandLine& line) {
  struct Wanted {
    const char* name;
    std::string_view content;
    const char* made;
  };
  const Wanted wanted[] = {
      {kSequenceFileName, kNewSequenceFile,
       "six lines with CR LF line ends: record 1 next, empty prefix lines"},
      {kQuestionFileName, "", "no questions yet"},
  };
  std::string told;
  bool failed = false, made_questions = false;
  for (const Wanted& file : wanted) {
    try {
      if (MakeFileIfMissing(file.name, file.content) == NewFile::kMade) {
        told += std::string("Made ") + file.name + ": " + file.made + "\n";
        made_questions |= file.name == std::string_view(kQuestionFileName);
      } else {
        told += std::string("Left ") + file.name + " as it was\n";
      }
    } catch (QuizdayError& error) {
      error.advice = "could not make it";
      ReportError(ErrorReportText(error));
      failed = true;
    }
  }
  if (made_questions) {
    told += "Next: add questions with `quizday IMPORT < questions.csv` or "
            "`quizday EDIT`, then run `quizday --quiet SEQUENCE` each day\n";
  }
  if (!line.quiet) WriteOut(STDOUT_FILENO, told);
  return failed ? kExitNotMade : kExitSuccess;
}

// IMPORT's options, after the word: --skip-bad, --keep-duplicates,
// --delimiter C (or --delimiter=C), --json, --choices. Nothing when one is
// wrong, with the reason in `error`.
std::optional<ImportOptions> ImportOptionsFrom(
    const std::vector<std::string>& words, std::string& error) {
  ImportOptions options;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--skip-bad") {
      options.skip_bad = true;
    } else if (word == "--keep-duplicates") {
      options.keep_duplicates = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--choices") {
      options.choices = true;
    } else if (word == "--delimiter" || word.starts_with("--delimiter=")) {
      std::string value;
      if (word == "--delimiter") {
        if (i + 1 == words.size()) {
          error = "--delimiter needs a value: , ; or tab";
          return std::nullopt;
        }
        value = words[++i];
      } else {
        value = word.substr(word.find('=') + 1);
      }
      if (value == "," || value == "comma") {
        options.delimiter = ',';
      } else if (value == ";" || value == "semicolon") {
        options.delimiter = ';';
      } else if (value == "\t" || value == "\\t" || value == "tab") {
        options.delimiter = '\t';
      } else {
        error = "--delimiter takes , ; or tab, not '" + value + "'";
        return std::nullopt;
      }
    } else {
      error = "IMPORT has no option '" + word + "'";
      return std::nullopt;
    }
  }
  if (options.choices && !options.json) {
    error = "--choices goes with --json";
    return std::nullopt;
  }
  if (options.json && options.delimiter != 0) {
    error = "--delimiter is for CSV, not with --json";
    return std::nullopt;
  }
  return options;
}

int Import(const CommandLine& line) {
  std::string error;
  std::optional<ImportOptions> options = ImportOptionsFrom(line.arguments, error);
  if (!options) {
    ReportError(error);
    ReportError("see quizday --help");
    return kExitUsage;
  }
  options->seed = std::random_device()();
  options->seed = (options->seed << 32) ^ std::random_device()();
  if (isatty(STDIN_FILENO)) {
    ReportError(std::string("reading ") + (options->json ? "JSON" : "CSV") +
                " from the terminal; end it with Ctrl-D");
  }
  ByteInput input(STDIN_FILENO);
  FileTable files;
  const ImportReport report = ImportQuestions(
      files, input, *options,
      [](const ImportProblem& problem) { ReportError(problem.Text()); });
  std::vector<std::string> lines = report.Lines();
  std::string text;
  for (size_t i = 0; i + 1 < lines.size(); ++i) text += lines[i] + "\n";
  if (!line.quiet) WriteOut(STDOUT_FILENO, text);
  if (report.rejected) {
    const bool good_rows = report.rows_read > report.bad + report.duplicates;
    ReportError(good_rows && !options->skip_bad
                    ? "nothing imported (--skip-bad imports the good rows)"
                    : "nothing imported");
  } else if (report.bad > 0) {
    ReportError(std::to_string(report.bad) +
                (report.bad == 1 ? " bad row" : " bad rows") + " skipped");
  }
  if (!line.quiet) WriteOut(STDOUT_FILENO, lines.back() + "\n");
  return report.rejected || report.bad > 0 ? kExitRejected : kExitSuccess;
}

// DOOR's options: the drop file (or -D PATH), --local, --idle SECONDS.
int Door(const CommandLine& line) {
  DoorOptions options;
  if (line.codes_given) options.codes = *CodeDialectNamed(line.codes);
  const std::vector<std::string>& words = line.arguments;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--local") {
      options.local = true;
    } else if ((word == "-D" || word == "--idle") && i + 1 < words.size()) {
      const std::string& value = words[++i];
      if (word == "-D") {
        options.drop_path = value;
      } else if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                 value.size() > 6 || std::stoi(value) < 1) {
        ReportError("DOOR: --idle takes a number of seconds from 1, not '" + value +
                    "' (see quizday --help)");
        return kExitUsage;
      } else {
        options.idle_seconds = std::stoi(value);
      }
    } else if (!word.starts_with("-") && options.drop_path.empty()) {
      options.drop_path = word;
    } else {
      return UnexpectedArguments(line.word, {word});
    }
  }
  if (options.local == !options.drop_path.empty()) {
    ReportError(options.local ? "DOOR: --local takes no drop file (see quizday --help)"
                              : "DOOR: name the drop file (DOOR32.SYS or DOOR.SYS, or the "
                                "folder that holds it), or give --local (see quizday --help)");
    return kExitUsage;
  }
  return RunDoor(options);
}

// SCORES: the board of a month (--month YYYY-MM, this month without) or of
// all time (--all); --forget ALIAS removes a caller.
int Scores(const CommandLine& line) {
  std::string month;
  bool all = false;
  std::optional<std::string> forget;
  const std::vector<std::string>& words = line.arguments;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--all") {
      all = true;
    } else if (words[i] == "--month" && i + 1 < words.size()) {
      month = words[++i];
      const bool well_formed = month.size() == 7 && month[4] == '-' &&
                               month.find_first_not_of("0123456789-") == std::string::npos;
      if (!well_formed) {
        ReportError("SCORES: --month takes YYYY-MM, not '" + month + "' (see quizday --help)");
        return kExitUsage;
      }
    } else if (words[i] == "--forget" && i + 1 < words.size()) {
      forget = words[++i];
    } else {
      return UnexpectedArguments(line.word, {words[i]});
    }
  }
  ScoreStore store;
  if (forget) {
    const int64_t removed = store.Forget(*forget);
    if (!line.quiet) {
      WriteOut(STDOUT_FILENO, removed == 0 ? "No caller " + *forget + " in " + kScoreFileName + "\n"
                                           : "Removed " + *forget + " and every try\n");
    }
    return removed == 0 ? kExitRejected : kExitSuccess;
  }
  if (month.empty() && !all) month = CurrentMonth();
  std::string text = all ? "All time\n" : "Month " + month + "\n";
  const std::vector<ScoreRow> rows = store.Top(all ? "" : month, 1000);
  if (rows.empty()) text += "  nobody yet\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    char row[128];
    std::snprintf(row, sizeof row, "%4zu. %-30.30s %8lld points, %lld right\n", i + 1,
                  CleanName(rows[i].alias).c_str(), static_cast<long long>(rows[i].points),
                  static_cast<long long>(rows[i].right_answers));
    text += row;
  }
  if (!line.quiet) WriteOut(STDOUT_FILENO, text);
  return kExitSuccess;
}

int Check(const CommandLine& line) {
  std::vector<std::string> arguments = line.arguments;
  const bool strict = TakeOption(arguments, "--strict");
  if (!arguments.empty()) return UnexpectedArguments(line.word, arguments);
  FileTable files;
  const CheckReport report = CheckQuestionFiles(files);
  if (!line.quiet) {
    WriteOut(STDOUT_FILENO, report.Text());
  } else {
    // Quiet, for cron: what fails the check still goes to standard error,
    // so that a failing check is never a silent status 1.
    for (const CheckLine& found : report.lines) {
      if (found.kind == CheckKind::kError ||
          (strict && found.kind == CheckKind::kNote)) {
        ReportError(std::string(found.kind == CheckKind::kError ? "error: " : "note: ") +
                    found.text);
      }
    }
  }
  return report.Status(strict);
}

}  // namespace

std::optional<int> RunTool(const CommandLine& line) {
  const std::string& word = line.word;
  // Written whole, so that a full disk is told by its own number.
  if (word == "--HELP" || word == "-H" || word == "--VERSION") {
    try {
      WriteOut(STDOUT_FILENO, word == "--VERSION" ? kVersionText : kHelpText);
    } catch (const QuizdayError& error) {
      ReportError(ErrorReportText(error));
      return error.number;
    }
    return 0;
  }
  int (*tool)(const CommandLine&) = nullptr;
  bool takes_options = false;
  if (word == "INIT") tool = Init;
  if (word == "EXPORT") tool = Export;
  // IMPORT and CHECK take options, each its own word after the word.
  if (word == "IMPORT") {
    tool = Import;
    takes_options = true;
  }
  if (word == "CHECK") {
    tool = Check;
    takes_options = true;
  }
  if (word == "DOOR" || word == "SCORES") {
    tool = word == "DOOR" ? Door : Scores;
    takes_options = true;
  }
  if (tool == nullptr) return std::nullopt;
  if (!takes_options && !line.arguments.empty()) {
    return UnexpectedArguments(word, line.arguments);
  }

  try {
    return tool(line);
  } catch (const QuizdayError& error) {
    ReportError(ErrorReportText(error));
    return error.number;
  } catch (const std::bad_alloc&) {
    ReportError(ErrorReportText(kOutOfMemory));
    return kOutOfMemory;
  }
}

}  // namespace quizday
