// The callers' tries and scores, in SQLite: one file, QUIZDAY.SDB, beside the
// board's other files, shared by every node.
//
// A caller is known by the user record number and the alias the drop file
// gives. Each may try each question once: the try and what it earns go in
// one transaction, committed (and, with synchronous=FULL, on disk) before
// the caller is told the verdict, so a hang-up or a kill at any moment
// leaves the try whole or absent, never a score without its try nor two
// tries. Several nodes write at once: the journal is a write-ahead log, and
// a writer waits for another's transaction (busy timeout) rather than fail.
// Every statement binds its values; no SQL is ever built from text.
//
// What is kept: each try (its day, and whether it was right), and each
// caller's current and best streak of days with a right answer. Points per
// day, month and all time are summed from the tries, so months roll over by
// themselves. The schema's version is SQLite's user_version; a file of an
// older version is brought up to date when opened, and one of a newer
// version is refused.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quizday {

inline constexpr char kScoreFileName[] = "QUIZDAY.SDB";
inline constexpr int kPointsForARightAnswer = 10;

struct Caller {
  int64_t user_record = 0;
  std::string alias;
};

struct Standing {
  int64_t points_this_month = 0;
  int64_t points_all_time = 0;
  int64_t current_streak = 0;  // days in a row with a right answer
  int64_t best_streak = 0;
};

struct ScoreRow {
  std::string alias;
  int64_t points = 0;
  int64_t right_answers = 0;
};

class ScoreStore {
 public:
  // Opens the file, made empty on first use, and brings its schema up to
  // date. Raises QuizdayError (75 for a refused file, 70 when it stays
  // locked past the timeout, 52 for a file that is not one of ours).
  explicit ScoreStore(const std::string& path = kScoreFileName);
  ~ScoreStore();
  ScoreStore(const ScoreStore&) = delete;
  ScoreStore& operator=(const ScoreStore&) = delete;

  // Whether the caller has tried this question (its record key) already.
  bool HasTried(const Caller& caller, uint64_t question_key);
  // Stores the caller's try at the question on `day` (YYYY-MM-DD) and what
  // it earns; false, and nothing changed, when they had tried it already.
  bool RecordTry(const Caller& caller, uint64_t question_key, const std::string& day,
                 bool right);
  Standing StandingOf(const Caller& caller, const std::string& month);
  // The best callers of a month (YYYY-MM), or of all time with an empty one.
  std::vector<ScoreRow> Top(const std::string& month, int limit);
  // The callers who answered this question right, in the order they did.
  std::vector<std::string> RightCallers(uint64_t question_key);
  // Removes every try of the callers of this alias; how many callers.
  int64_t Forget(const std::string& alias);

  static constexpr int kSchemaVersion = 1;

 private:
  void Execute(const char* sql);
  void Migrate();
  int64_t CallerId(const Caller& caller, bool create);

  sqlite3* db_ = nullptr;
};

}  // namespace quizday
