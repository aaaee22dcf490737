#include "store/board_lock.h"
#include "bulletin/bulletins.h"
#include "console/format.h"
#include "console/program_exit.h"
#include "editor/editor.h"
#include "shell/shell.h"
#include "store/sequence_file.h"

namespace quizday {

// Leading blanks go and a-z become A-Z; nothing else changes (a tab is not a
// blank here, and the code page letters stay as they are).
std::string CommandWord(const std::string& typed) {
  std::string word(typed.substr(std::min(typed.find_first_not_of(' '), typed.size())));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

bool IsBulletinWord(const std::string& word) {
  return word == "SEQUENCE" || word == "RANDOM" || word == "SHUFFLE";
}

namespace {

[[noreturn]] void ShowUsage(RunState& state, bool empty_word) {
  Console& console = state.console;
  console.ClearScreen();
  console.WriteLine();
  console.WriteLine("No Command Line Parameter Entered: (Or INVALID Command)!");
  console.WriteLine();
  console.WriteLine("Proper Syntax - QUIZDAY RANDOM  *OR*");
  console.WriteLine(empty_word ? "                QUIZDAY EDIT    *OR*"
                               : "                QUIZDAY EDIT *OR*");
  console.WriteLine("                QUIZDAY SEQUENCE");
  state.files.CloseAllFiles();
  throw ProgramEnd{kExitUsage};
}

}  // namespace

void StartUp(RunState& state) {
  Console& console = state.console;
  state.random.SeedRandom(state.seed_source());
  state.bulletin_written = 0;
  state.start_time = console.ReadClock();
  state.files.CloseAllFiles();
  console.ClearScreen();
  // From here every failure ends in the error trap; its table is a constant.

  const std::string word = CommandWord(state.command_word);
  if (IsBulletinWord(word)) {
    state.board_lock = TakeBoardLock();
  }
  state.files.OpenRecordFile(kQuestionFileName, 1);
  state.record_count = static_cast<float>(RecordCount(state.files.FileLength(1)));
  const SequenceFile sequence = ReadSequenceFile(state.files);
  state.prefix_lines = sequence.prefix_lines;
  state.sequence_number = CorrectSequenceNumber(sequence.number, state.record_count);

  state.bright_pair = {15, 1};
  state.normal_pair = {7, 1};
  state.Select(state.normal_pair);
  console.ClearScreen();

  if (word.empty()) ShowUsage(state, true);
  state.current_record = 1;
  if (word == "RANDOM") {
    RunRandomBulletin(console, state.files, state.random, state.codes);
    state.bulletin_written = 1;
    return;
  }
  if (word == "SEQUENCE") {
    state.sequence_number = RunSequentialBulletin(console, state.files, state.codes);
    state.bulletin_written = 1;
    return;
  }
  if (word == "SHUFFLE") {
    RunShuffleBulletin(console, state.files, nullptr, state.codes);
    state.bulletin_written = 1;
    return;
  }
  if (word == "EDIT") {
    EditorRun editor{console,
                     state.files,
                     state.bright_pair,
                     state.normal_pair,
                     state.sequence_number,
                     state.record_count,
                     state.current_record,
                     state.LastWaitKey};
    return RunBrowseScreen(editor);
  }
  ShowUsage(state, false);
}

int RunProgram(RunState& state) {
  try {
    StartUp(state);
    ShowClosingSummary(state);
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const QuizdayError& error) {
    return RunErrorTrap(state, error);
  } catch (const std::bad_alloc&) {
    return RunErrorTrap(state, kOutOfMemory);
  } catch (const NoKeyboard& no_keyboard) {
    ReportError(no_keyboard.what + " (standard input and output are not both one)");
    return kExitNoKeyboard;
  }
}

int RunQuizday(Console& console, const std::string& command_word,
               const SeedSource& seed_source, CodeDialect codes) {
  for (;;) {
    RunState state(console, command_word, seed_source);
    state.codes = codes;
    try {
      return RunProgram(state);
    } catch (const RestartRequest&) {
      // A fresh RunState: every value back to its start, files closed.
    }
  }
}

}  // namespace quizday
