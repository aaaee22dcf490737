#include "door/score_store.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <thread>

#include "console/errors.h"

namespace quizday {
namespace {

// How long a writer waits for another node's transaction.
constexpr int kBusyMilliseconds = 10000;

[[noreturn]] void RaiseSqlite(sqlite3* db, int code) {
  const int primary = code & 0xFF;
  const std::string told = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int number = kDeviceIoError;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    number = kPermissionDenied;
  } else if (primary == SQLITE_CANTOPEN || primary == SQLITE_PERM ||
             primary == SQLITE_READONLY || primary == SQLITE_AUTH) {
    number = kPathFileAccessError;
  } else if (primary == SQLITE_FULL) {
    number = kDiskFull;
  } else if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    number = kBadFileNumber;
  } else if (primary == SQLITE_NOMEM) {
    number = kOutOfMemory;
  }
  throw QuizdayError(number, kScoreFileName, "SQLite: " + told);
}

// One prepared statement, its values bound by position from 1.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int code = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    if (code != SQLITE_OK) RaiseSqlite(db, code);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int at, int64_t value) {
    Check(sqlite3_bind_int64(statement_, at, value));
    return *this;
  }
  Statement& Bind(int at, const std::string& text) {
    Check(sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // True while it gives a row.
  bool Step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    RaiseSqlite(db_, code);
  }
  int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) {
    const auto* text = sqlite3_column_text(statement_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  void Check(int code) {
    if (code != SQLITE_OK) RaiseSqlite(db_, code);
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The day before a day, both YYYY-MM-DD.
std::string DayBefore(const std::string& day) {
  std::tm date{};
  if (std::sscanf(day.c_str(), "%4d-%2d-%2d", &date.tm_year, &date.tm_mon, &date.tm_mday) != 3) {
    return "";
  }
  date.tm_year -= 1900;
  date.tm_mon -= 1;
  date.tm_mday -= 1;
  date.tm_hour = 12;
  const time_t at = timegm(&date);
  std::tm before{};
  gmtime_r(&at, &before);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &before);
  return text;
}

// A question's key as SQLite keeps integers: the same 64 bits, signed.
int64_t KeyValue(uint64_t key) { return static_cast<int64_t>(key); }

}  // namespace

ScoreStore::ScoreStore(const std::string& path) {
  const int code = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
  if (code != SQLITE_OK) {
    sqlite3* db = db_;
    try {
      RaiseSqlite(db, code);
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }
  try {
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    sqlite3_extended_result_codes(db_, 1);
    // Nodes that start on a new file together each try to make it a
    // write-ahead log and give it its tables; until one has, the file is in
    // rollback mode, where SQLite refuses one of two connections that both
    // want to write at once without waiting (either would deadlock). The
    // refused one tries again, within the same time a writer waits.
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
      try {
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=FULL");
        Execute("PRAGMA foreign_keys=ON");
        Migrate();
        break;
      } catch (const QuizdayError& error) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (error.number != kPermissionDenied ||
            waited > std::chrono::milliseconds(kBusyMilliseconds)) {
          throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * (attempt % 5)));
      }
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

ScoreStore::~ScoreStore() { sqlite3_close(db_); }

void ScoreStore::Execute(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (code != SQLITE_OK) RaiseSqlite(db_, code);
}

void ScoreStore::Migrate() {
  Execute("BEGIN IMMEDIATE");
  try {
    Statement version(db_, "PRAGMA user_version");
    version.Step();
    const int64_t found = version.Integer(0);
    if (found > kSchemaVersion) {
      throw QuizdayError(kBadFileNumber, kScoreFileName,
                         "its schema is version " + std::to_string(found) +
                             ", newer than this quizday's " +
                             std::to_string(kSchemaVersion));
    }
    if (found < 1) {
      Execute(
          "CREATE TABLE callers ("
          "  id INTEGER PRIMARY KEY,"
          "  user_record INTEGER NOT NULL,"
          "  alias TEXT NOT NULL,"
          "  current_streak INTEGER NOT NULL DEFAULT 0,"
          "  best_streak INTEGER NOT NULL DEFAULT 0,"
          "  last_right_day TEXT NOT NULL DEFAULT '',"
          "  UNIQUE (user_record, alias));"
          "CREATE TABLE tries ("
          "  caller INTEGER NOT NULL REFERENCES callers(id) ON DELETE CASCADE,"
          "  question_key INTEGER NOT NULL,"
          "  day TEXT NOT NULL,"
          "  right INTEGER NOT NULL,"
          "  points INTEGER NOT NULL,"
          "  PRIMARY KEY (caller, question_key));"
          "CREATE INDEX tries_by_day ON tries (day);"
          "PRAGMA user_version = 1;");
    }
    Execute("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int64_t ScoreStore::CallerId(const Caller& caller, bool create) {
  if (create) {
    Statement insert(db_, "INSERT OR IGNORE INTO callers (user_record, alias) VALUES (?1, ?2)");
    insert.Bind(1, caller.user_record).Bind(2, caller.alias).Step();
  }
  Statement find(db_, "SELECT id FROM callers WHERE user_record = ?1 AND alias = ?2");
  find.Bind(1, caller.user_record).Bind(2, caller.alias);
  return find.Step() ? find.Integer(0) : 0;
}

bool ScoreStore::HasTried(const Caller& caller, uint64_t question_key) {
  Statement find(db_,
                 "SELECT 1 FROM tries JOIN callers ON callers.id = tries.caller "
                 "WHERE callers.user_record = ?1 AND callers.alias = ?2 AND question_key = ?3");
  find.Bind(1, caller.user_record).Bind(2, caller.alias).Bind(3, KeyValue(question_key));
  return find.Step();
}

bool ScoreStore::RecordTry(const Caller& caller, uint64_t question_key, const std::string& day,
                           bool right) {
  Execute("BEGIN IMMEDIATE");
  try {
    const int64_t id = CallerId(caller, true);
    Statement insert(db_,
                     "INSERT OR IGNORE INTO tries (caller, question_key, day, right, points) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.Bind(1, id).Bind(2, KeyValue(question_key)).Bind(3, day).Bind(4, right ? 1 : 0);
    insert.Bind(5, right ? kPointsForARightAnswer : 0).Step();
    if (sqlite3_changes(db_) == 0) {
      Execute("ROLLBACK");
      return false;
    }
    Statement streak(db_,
                     "UPDATE callers SET"
                     "  current_streak = CASE WHEN ?2 = 0 THEN 0"
                     "    WHEN last_right_day = ?3 THEN current_streak"
                     "    WHEN last_right_day = ?4 THEN current_streak + 1 ELSE 1 END,"
                     "  last_right_day = CASE WHEN ?2 = 0 THEN last_right_day ELSE ?3 END "
                     "WHERE id = ?1");
    streak.Bind(1, id).Bind(2, right ? 1 : 0).Bind(3, day).Bind(4, DayBefore(day)).Step();
    Statement best(db_, "UPDATE callers SET best_streak = MAX(best_streak, current_streak) "
                        "WHERE id = ?1");
    best.Bind(1, id).Step();
    Execute("COMMIT");
    return true;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

Standing ScoreStore::StandingOf(const Caller& caller, const std::string& month) {
  Standing standing;
  const int64_t id = CallerId(caller, false);
  if (id == 0) return standing;
  Statement points(db_,
                   "SELECT COALESCE(SUM(points), 0),"
                   "  COALESCE(SUM(CASE WHEN substr(day, 1, 7) = ?2 THEN points END), 0) "
                   "FROM tries WHERE caller = ?1");
  points.Bind(1, id).Bind(2, month);
  if (points.Step()) {
    standing.points_all_time = points.Integer(0);
    standing.points_this_month = points.Integer(1);
  }
  Statement streaks(db_, "SELECT current_streak, best_streak FROM callers WHERE id = ?1");
  streaks.Bind(1, id);
  if (streaks.Step()) {
    standing.current_streak = streaks.Integer(0);
    standing.best_streak = streaks.Integer(1);
  }
  return standing;
}

std::vector<ScoreRow> ScoreStore::Top(const std::string& month, int limit) {
  Statement top(db_,
                "SELECT callers.alias, SUM(points), SUM(right) FROM tries "
                "JOIN callers ON callers.id = tries.caller "
                "WHERE ?1 = '' OR substr(day, 1, 7) = ?1 "
                "GROUP BY callers.id HAVING SUM(points) > 0 "
                "ORDER BY SUM(points) DESC, MIN(day), callers.alias LIMIT ?2");
  top.Bind(1, month).Bind(2, limit);
  std::vector<ScoreRow> rows;
  while (top.Step()) rows.push_back({top.Text(0), top.Integer(1), top.Integer(2)});
  return rows;
}

std::vector<std::string> ScoreStore::RightCallers(uint64_t question_key) {
  Statement right(db_,
                  "SELECT callers.alias FROM tries JOIN callers ON callers.id = tries.caller "
                  "WHERE question_key = ?1 AND right = 1 ORDER BY tries.rowid");
  right.Bind(1, KeyValue(question_key));
  std::vector<std::string> aliases;
  while (right.Step()) aliases.push_back(right.Text(0));
  return aliases;
}

int64_t ScoreStore::Forget(const std::string& alias) {
  Statement forget(db_, "DELETE FROM callers WHERE alias = ?1");
  forget.Bind(1, alias).Step();
  return sqlite3_changes(db_);
}

}  // namespace quizday
