// The CHECK command word: what the other modes would meet in QUIZDAY.DBF and
// QUIZDAY.SEQ, told for the operator, with nothing changed or created in the
// board's folder. Errors make a run fail or write a wrong bulletin; notes are
// worth a look but harm no run. Memory stays flat at any file size: records
// are read a block at a time, lists of records keep their first few runs and
// a count, and repeated questions are found by sorting a hash of each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/file_table.h"

namespace quizday {

enum class CheckKind { kTold, kNote, kError };

struct CheckLine {
  CheckKind kind;
  std::string text;
};

struct CheckReport {
  void Tell(std::string text) { Add(CheckKind::kTold, std::move(text)); }
  void Note(std::string text) { Add(CheckKind::kNote, std::move(text)); }
  void Error(std::string text) { Add(CheckKind::kError, std::move(text)); }
  void Add(CheckKind kind, std::string text);

  // 1 with an error, or with `strict` and a note; 0 otherwise.
  int Status(bool strict) const;
  // The lines as shown, errors after "error: " and notes after "note: ",
  // and a last line that sums up.
  std::string Text() const;

  std::vector<CheckLine> lines;  // in order
  int errors = 0;
  int notes = 0;
};

// Reads both files through files 1 and 2, and QUIZDAY.RND. A missing
// QUIZDAY.DBF is not created. Failures other than a missing or unreadable
// QUIZDAY.SEQ raise their error.
CheckReport CheckQuestionFiles(FileTable& files);

// Record numbers met in rising order, kept as their first runs and a count:
// "record 5", "records 2-4, 9", and past ten entries "... and 40 others".
class RecordRuns {
 public:
  void Add(int64_t record) { AddRun(record, 1); }
  // Records first to first + count - 1.
  void AddRun(int64_t first, int64_t count);
  int64_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  int64_t first() const { return runs_.empty() ? 0 : runs_.front().first; }
  std::string Text() const;
  // Empty again, keeping the memory for the next runs.
  void Clear() {
    runs_.clear();
    count_ = 0;
    full_ = false;
  }

 private:
  struct Run {
    int64_t first, last;
  };
  std::vector<Run> runs_;  // the first ones only
  int64_t count_ = 0;
  bool full_ = false;  // the kept runs show all the entries a text lists
};

}  // namespace quizday
