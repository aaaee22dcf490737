// From imported text to the questions to add: the rows of CSV or JSON
// input, each checked and converted to code page 437, headers, duplicates
// and bad rows set aside, and the report of what was done. Past about a
// million questions, duplicates are found through scratch files
// (duplicate_finder.h); nothing else here touches a file: transfer.h writes
// what comes out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fs/spool_file.h"
#include "keys/duplicate_finder.h"
#include "transfer/byte_input.h"
#include "transfer/csv_reader.h"

namespace quizday {

struct ImportOptions {
  char delimiter = 0;  // ',' ';' or '\t'; 0: found from the first lines
  bool skip_bad = false;         // add the good rows when some are bad
  bool keep_duplicates = false;  // add a question that is already there
  bool json = false;
  bool choices = false;  // JSON: the choices into the question
  uint64_t seed = 0;     // the order of the choices
  // Memory for telling duplicates; past it they are told on disk after the
  // input (small in tests, so that few rows take that way).
  size_t duplicate_memory = DuplicateFinder::kDefaultMemory;
};

// A row that becomes a record: its fields in code page 437.
struct CheckedRow {
  std::string question;  // 1 to 150 bytes, not beginning with a blank
  std::string answer;    // 0 to 150 bytes
  int64_t line = 0;
  // Maybe a duplicate: told only once the input is read (NextDropped).
  bool pending = false;
};

struct ImportReport {
  std::string format;       // how the input was read; "" when it was not
  int64_t header_line = 0;  // the header row left out, when there was one
  int64_t rows_read = 0;    // header aside
  int64_t imported = 0;     // 0 when rejected
  int64_t mapped = 0;       // imported rows with a character mapped
  int64_t duplicates = 0;
  int64_t bad = 0;
  bool rejected = false;  // bad rows without skip_bad: nothing is added
  // Each character mapped to a look-alike, with how often, in the order
  // first met.
  std::vector<std::pair<char32_t, int64_t>> mapped_characters;

  // The report as the sysop reads it; the last line has the counts.
  std::vector<std::string> Lines() const;
};

// A bad row's reason, and where the row stands.
struct ImportProblem {
  int64_t line = 0;   // where the row begins, from 1; 0 for one about the file
  std::string where;  // its place in a JSON list ("results[2]"), or empty
  std::string reason;
  // "line 14: ...", "results[2] (line 1): ..." (one-line JSON has every
  // item on line 1), or the reason alone.
  std::string Text() const;
};
using ProblemSink = std::function<void(const ImportProblem&)>;

class QuestionImporter {
 public:
  explicit QuestionImporter(const ImportOptions& options)
      : options_(options), seen_(options.duplicate_memory) {}

  // A question already in the file (150 bytes as stored), which a row must
  // not repeat.
  void AddExisting(std::span<const char> question);

  // Reads the whole input. Each good row goes to `add` in input order, each
  // bad row's reasons to `problem` as they are found. When the report says
  // rejected, nothing is to be added: the caller drops what it had; from the
  // first bad row on, Rejecting() tells it so already.
  ImportReport Run(ByteInput& input,
                   const std::function<void(const CheckedRow&)>& add,
                   const ProblemSink& problem);

  bool Rejecting() const { return report_.bad > 0 && !options_.skip_bad; }

  // After Run: the pending rows given to `add` that repeat an earlier
  // question, by their number among the pending rows (0 for the first), in
  // increasing order; -1 after the last. The report counts them already.
  int64_t NextDropped() { return seen_.NextRepeat(); }

 private:
  // A good row, checked and hashed, waits a few rows for its verdict, so that
  // the memory its duplicate look-up needs is fetched while the rows after
  // it are read.
  struct HeldRow {
    CheckedRow row;
    std::vector<char32_t> mapped;
    uint64_t hash = 0;
  };
  static constexpr size_t kRowsHeld = 16;

  void Take(RawRow& raw);
  bool CheckRow(const RawRow& raw);
  void Hold(uint64_t hash);
  void TellOldest();
  void TellAllHeld();
  void Accept(const CheckedRow& row, std::span<const char32_t> mapped);
  void CountMapped(std::span<const char32_t> mapped);
  void CountPendingMapped();

  ImportOptions options_;
  DuplicateFinder seen_;
  // The characters mapped in pending rows: a pending row's number and one
  // character, 16 bytes each, counted once the duplicates are known.
  SpoolFile pending_mapped_{64 * 1024};
  ImportReport report_;
  const std::function<void(const CheckedRow&)>* add_ = nullptr;
  const ProblemSink* problem_ = nullptr;
  int64_t good_ = 0;
  bool first_row_ = true;
  // Reused for every row.
  CheckedRow row_;
  std::string decoded_;
  std::vector<std::string> reasons_;
  std::vector<char32_t> mapped_;
  // The rows held, oldest first from `held_first_` round the ring.
  std::array<HeldRow, kRowsHeld> held_;
  size_t held_first_ = 0;
  size_t held_count_ = 0;
};

// The whole of a text at once, for tests and the fuzzer.
struct ParsedQuestions {
  std::vector<CheckedRow> rows;  // those that would be added
  std::vector<ImportProblem> problems;
  ImportReport report;
};
ParsedQuestions ParseQuestions(std::string_view text,
                               const ImportOptions& options = {});

}  // namespace quizday
