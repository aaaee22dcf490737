// CHECK's report: its lines, told, notes and errors, in the order found, the
// lists of records they name, and the exit status they give.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Record numbers met in rising order, kept as their first runs and a count:
// "record 5", "records 2-4, 9", and past ten entries "... and 40 others".
class RecordRuns {
 public:
  void Add(int64_t record) { AddRun(record, 1); }
  // Records first to first + count - 1.
  void AddRun(int64_t first, int64_t count);
  // The records of `later`, all past this one's, after them: the same as
  // adding its runs here one by one.
  void Append(const RecordRuns& later);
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

// "1 record", "2 records".
std::string Plural(int64_t count, const std::string& one, const std::string& many);

}  // namespace quizday
