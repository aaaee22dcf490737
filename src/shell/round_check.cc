#include "shell/round_check.h"

#include <sys/stat.h>

#include <cerrno>

#include "console/errors.h"
#include "console/format.h"
#include "store/round_file.h"

namespace quizday {

std::vector<RoundCheckLine> ShuffleRoundLines(FileTable& files) {
  const RoundFile file = ReadRoundFile();
  if (file.status == RoundFileStatus::kMissing) {
    return {{"QUIZDAY.RND: no round of SHUFFLE yet; the first SHUFFLE run "
             "begins one",
             false}};
  }
  if (file.status == RoundFileStatus::kDamaged) {
    return {{"QUIZDAY.RND: damaged (" + file.problem +
                 "); the next SHUFFLE run begins a new round",
             true}};
  }

  const Round& round = file.round;
  int64_t asked = 0, left = 0;
  struct stat st {};
  if (stat(kQuestionFileName, &st) == 0) {
    files.OpenRecordFile(kQuestionFileName, 1);
    const auto whole_records =
        static_cast<int64_t>(WholePart(RecordCount(files.FileLength(1))));
    const AskedKeys listed(round.listed);
    ScanQuestions(files.RecordDescriptor(1, false), whole_records,
                  [&](std::span<const KeyedRecord> records) {
                    for (const KeyedRecord& record : records) {
                      const bool was_asked = record.key == round.last_key ||
                                             listed.Contains(record.key);
                      asked += was_asked;
                      left += !was_asked;
                    }
                  });
    files.CloseFile(1);
  } else if (errno != ENOENT) {
    RaiseErrno(errno);
  }
  std::string text = "QUIZDAY.RND: round " + std::to_string(round.number) +
                     " of SHUFFLE, " + std::to_string(asked) +
                     (asked == 1 ? " question" : " questions") + " of QUIZDAY.DBF asked, " +
                     std::to_string(left) + " left";
  if (left == 0 && asked > 0) {
    text += "; the next SHUFFLE run begins round " + std::to_string(round.number + 1);
  }
  return {{text, false}};
}

}  // namespace quizday
