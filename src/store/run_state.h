// One run's shared values. Start-up gives each its first value; a restart
// throws the whole value away and builds a fresh one.
#pragma once

#include <array>
#include <string>

#include "console/console.h"
#include "console/program_exit.h"
#include "console/random.h"
#include "store/question_file.h"

namespace quizday {

inline constexpr char kTitleLine[] = "Quizday - V1.0 - Written By: Tolvane";

struct ColourPair {
  int foreground;
  int background;
};

struct RunState {
  RunState(Console& console_in, std::string command_word_in)
      : console(console_in), command_word(std::move(command_word_in)) {}

  void Select(const ColourPair& pair) {
    console.SetColours(pair.foreground, pair.background);
  }

  Console& console;
  std::string command_word;  // as typed, before trimming and upper-casing
  FileTable files;           // files 1 to 3 and the one RecordBuffer
  RandomGenerator random;

  std::string title_line;
  float bulletin_written = 0;
  float start_time = 0;
  float record_count = 0;
  float sequence_number = 0;
  // Lines 2 to 6 of QUIZDAY.SEQ, at indexes 2 to 6.
  std::array<std::string, 7> prefix_lines;
  ColourPair bright_pair{15, 1};
  ColourPair normal_pair{7, 1};
  float current_record = 0;
  std::string LastWaitKey;
};

// Closes every file and ends the run with status 0; the screen stays as it is.
[[noreturn]] inline void EndProgram(RunState& state) {
  state.files.CloseAllFiles();
  throw ProgramEnd{0};
}

}  // namespace quizday
