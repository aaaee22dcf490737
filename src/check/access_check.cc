#include "check/access_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs/replace_file.h"
#include "round/round_file.h"
#include "store/board_lock.h"
#include "store/file_table.h"

namespace quizday {

void CheckWriteAccess(CheckReport& report) {
  constexpr char kRunsEnd[] = "; every SEQUENCE, RANDOM and SHUFFLE run as this user "
                              "ends with 75 Path/File Access Error";
  struct stat folder {};
  if (stat(".", &folder) == 0 && faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0 &&
      errno == EACCES) {
    report.Error("the board's folder: " + WriteRefusalAdvice(folder, ".") + kRunsEnd +
                 " (each bulletin is made beside the old one)");
    return;
  }
  for (const char* name : {kSequenceFileName, kQuestionBulletinName, kAnswerBulletinName,
                           kRoundFileName}) {
    struct stat file {};
    if (lstat(name, &file) != 0 || !S_ISREG(file.st_mode)) continue;
    if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0 && errno == EACCES) {
      report.Error(std::string(name) + ": " + WriteRefusalAdvice(file, name) + kRunsEnd);
    }
  }
  struct stat lock {};
  if (lstat(kBoardLockName, &lock) == 0 &&
      faccessat(AT_FDCWD, kBoardLockName, R_OK, AT_EACCESS) != 0 && errno == EACCES) {
    report.Error(std::string(kBoardLockName) +
                 ": this user may not open it; `chmod g+r QUIZDAY.LCK` lets the "
                 "board's group take the lock" + kRunsEnd);
  }
}

}  // namespace quizday
