// Start-up and dispatch, the error trap, the closing summary.
#pragma once

#include <string>

#include "console/colour_codes.h"

#include "console/errors.h"
#include "shell/run_state.h"

namespace quizday {

// The command word as compared: leading blanks removed, a-z upper-cased.
std::string CommandWord(const std::string& typed);

// Whether a command word (as compared) writes the bulletins: SEQUENCE,
// RANDOM or SHUFFLE.
bool IsBulletinWord(const std::string& word);

// One run, from start-up to its end. Returns the exit status.
int RunProgram(RunState& state);

// The program with its restarts: builds a fresh RunState for each run, each
// seeded from `seed_source`; the bulletins' colour codes in `codes`.
int RunQuizday(Console& console, const std::string& command_word,
               const SeedSource& seed_source = SystemEntropy,
               CodeDialect codes = CodeDialect::kPcboard);

// Seeds the generator, opens the question file, reads QUIZDAY.SEQ (its
// number corrected to the record count), sets the colours and runs the mode
// the command word names, or shows the usage for any other word. Returns when
// a mode asks for the closing summary.
void StartUp(RunState& state);

// Shows the message of the error number at row 10, column 2, seeds an empty
// question file on 63, and returns the exit status (the error number).
// Without a keyboard, standard error is told the file and the advice too.
int RunErrorTrap(RunState& state, const QuizdayError& error);

// The last screen of a bulletin or packing run; ends with ProgramEnd.
[[noreturn]] void ShowClosingSummary(RunState& state);

}  // namespace quizday
