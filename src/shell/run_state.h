// One run's shared values. Start-up gives each its first value; a restart
// throws the whole value away and builds a fresh one.
#pragma once

#include <string>
#include <utility>

#include "console/colour_codes.h"
#include "console/colour_pair.h"
#include "console/console.h"
#include "console/random.h"
#include "fs/unique_fd.h"
#include "store/file_table.h"
#include "store/sequence_file.h"

namespace quizday {

struct RunState {
  RunState(Console& console_in, std::string command_word_in,
           SeedSource seed_source_in = SystemEntropy)
      : console(console_in),
        command_word(std::move(command_word_in)),
        seed_source(std::move(seed_source_in)) {}

  void Select(const ColourPair& pair) { quizday::Select(console, pair); }

  Console& console;
  std::string command_word;  // as typed, before trimming and upper-casing
  FileTable files;           // files 1 to 3 and the one RecordBuffer
  UniqueFd board_lock;       // held by a bulletin run (store/board_lock.h)
  CodeDialect codes = CodeDialect::kPcboard;  // the bulletins' colour codes
  SeedSource seed_source;    // read once, at start-up
  RandomGenerator random;

  float bulletin_written = 0;
  float start_time = 0;
  float record_count = 0;
  float sequence_number = 0;
  PrefixLines prefix_lines;
  ColourPair bright_pair{15, 1};
  ColourPair normal_pair{7, 1};
  float current_record = 0;
  std::string LastWaitKey;
};

}  // namespace quizday
