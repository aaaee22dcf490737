#include "check/round_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "console/errors.h"
#include "console/format.h"
#include "keys/share_out.h"
#include "round/round_file.h"
#include "round/round_scan.h"

namespace quizday {

std::vector<RoundCheckLine> ShuffleRoundLines(FileTable& files,
                                              const RoundLimits* limits_given,
                                              OpenQuestionFile* open) {
  struct stat st {};
  const bool has_questions = open != nullptr || stat(kQuestionFileName, &st) == 0;
  const int stat_error = errno;
  const RoundLimits limits = limits_given != nullptr ? *limits_given : RoundLimits{};
  // A long list is checked while the question file is read.
  RoundFile file = ReadRoundFile(limits.listed_held, /*check_list_later=*/true);
  if (file.status == RoundFileStatus::kMissing) {
    return {{"QUIZDAY.RND: no round of SHUFFLE yet; the first SHUFFLE run "
             "begins one",
             false}};
  }
  auto damaged = [](const std::string& problem) {
    return std::vector<RoundCheckLine>{
        {"QUIZDAY.RND: damaged (" + problem + "); the next SHUFFLE run begins a new round",
         true}};
  };
  if (file.status == RoundFileStatus::kDamaged) return damaged(file.problem);
  std::string list_problem;
  bool list_damaged = false;
  std::optional<WorkAside> list_check;
  if (!file.list_checked) {
    list_check.emplace([&] { list_damaged = !CheckListedKeys(file, list_problem); });
  }

  Round& round = file.round;
  // A last question whose bulletins never took their names was not asked.
  const bool last_shown = LastQuestionShown(round);
  int64_t asked = 0, left = 0;
  if (has_questions) {
    AskedSet asked_set = AskedOf(file, last_shown);
    if (!file.list_on_disk()) {
      if (last_shown) {
        round.listed.insert(
            std::lower_bound(round.listed.begin(), round.listed.end(), round.last_key),
            round.last_key);
      }
      asked_set.keys = &round.listed;
    }
    OpenQuestionFile own;
    if (open == nullptr) {
      files.OpenRecordFile(kQuestionFileName, 1);
      own.fd = files.RecordDescriptor(1, false);
      own.whole_records = static_cast<int64_t>(WholePart(RecordCount(files.FileLength(1))));
    }
    OpenQuestionFile& question_file = open != nullptr ? *open : own;
    const RoundDraw draw = ScanRound(question_file.fd, question_file.whole_records, asked_set,
                                     0, limits, question_file.later,
                                     question_file.watcher);
    question_file.read = true;
    asked = draw.asked;
    left = draw.unasked;
    if (open == nullptr) files.CloseFile(1);
  } else if (stat_error != ENOENT) {
    RaiseErrno(stat_error);
  }
  // A count made with a damaged list is dropped.
  if (list_check) list_check->Wait();
  if (list_damaged) return damaged(list_problem);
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
