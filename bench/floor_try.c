/* The floor of one door answer: the durable work the door does for a try,
 * done plainly on the same kind of file. Opens QUIZDAY.SDB-like FILE with a
 * write-ahead log and synchronous=FULL, and in one IMMEDIATE transaction
 * adds the caller, the try and the streak update, then commits.
 * usage: floor_try FILE USER_RECORD ALIAS */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

static int run(sqlite3* db, const char* sql) {
  char* message = NULL;
  if (sqlite3_exec(db, sql, NULL, NULL, &message) != SQLITE_OK) {
    fprintf(stderr, "floor_try: %s\n", message);
    sqlite3_free(message);
    return 1;
  }
  return 0;
}

static int step(sqlite3* db, const char* sql, long long record, const char* alias) {
  sqlite3_stmt* statement = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK) return 1;
  sqlite3_bind_int64(statement, 1, record);
  sqlite3_bind_text(statement, 2, alias, -1, SQLITE_STATIC);
  const int code = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return code == SQLITE_DONE ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor_try FILE USER_RECORD ALIAS\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 10000);
  const long long record = atoll(argv[2]);
  int failed = run(db, "PRAGMA journal_mode=WAL") || run(db, "PRAGMA synchronous=FULL") ||
               run(db,
                   "CREATE TABLE IF NOT EXISTS callers (id INTEGER PRIMARY KEY, "
                   "user_record INTEGER, alias TEXT, current_streak INTEGER DEFAULT 0, "
                   "best_streak INTEGER DEFAULT 0, last_right_day TEXT DEFAULT '', "
                   "UNIQUE (user_record, alias));"
                   "CREATE TABLE IF NOT EXISTS tries (caller INTEGER, question_key INTEGER, "
                   "day TEXT, right INTEGER, points INTEGER, "
                   "PRIMARY KEY (caller, question_key));") ||
               run(db, "BEGIN IMMEDIATE") ||
               step(db, "INSERT OR IGNORE INTO callers (user_record, alias) VALUES (?1, ?2)",
                    record, argv[3]) ||
               step(db,
                    "INSERT OR IGNORE INTO tries SELECT id, 1, '2026-12-21', 1, 10 FROM callers "
                    "WHERE user_record = ?1 AND alias = ?2",
                    record, argv[3]) ||
               step(db,
                    "UPDATE callers SET current_streak = current_streak + 1, best_streak = "
                    "MAX(best_streak, current_streak + 1), last_right_day = '2026-12-21' "
                    "WHERE user_record = ?1 AND alias = ?2",
                    record, argv[3]) ||
               run(db, "COMMIT");
  sqlite3_close(db);
  return failed;
}
