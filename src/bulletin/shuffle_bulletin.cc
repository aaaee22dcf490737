// SHUFFLE: the random layout, for a question not asked yet in this round.
//
// One pass over the question file chooses, each uniformly, one record among
// those not asked in the round (round/round_scan.h), one among those that
// are not the question asked last, and one among those that are. When no
// record is left to ask, the round is over and the next begins with the
// second choice, so that it never opens with the question that closed the
// old one; when that question is all the file holds, with the third.
//
// Two SHUFFLE runs at once would choose from the same round: the board's
// lock (board_lock.h), taken before anything is read, refuses the second.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "bulletin/bulletin_common.h"
#include "bulletin/bulletins.h"
#include "console/errors.h"
#include "console/format.h"
#include "console/program_exit.h"
#include "fs/protected_links.h"
#include "fs/whole_io.h"
#include "keys/share_out.h"
#include "round/round_file.h"
#include "round/round_scan.h"

namespace quizday {
namespace {

// The seed of the draw, from the system's random source: the program's own
// generator has 2^24 states, too few to choose uniformly among a million
// records.
uint64_t DrawSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != sizeof seed) {
    seed = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
  }
  return seed;
}

// A scan whose chosen record is no longer what it read (the record was
// edited in place meanwhile) is done again, up to this many times in all.
constexpr int kScanAttempts = 3;

}  // namespace

void RunShuffleBulletin(Console& console, FileTable& files,
                        const RoundLimits* limits_given, CodeDialect codes) {
  const float record_count = OpenAndMeasureQuestionFile(console, files);
  const auto whole_records = static_cast<int64_t>(WholePart(record_count));
  const RoundLimits limits =
      limits_given != nullptr ? *limits_given : RoundLimits{};

  // A long list is checked while the question file is read, by the thread
  // that copies it. One found damaged then is met as one found damaged at
  // once: the draw made with it is dropped, and made again for a new round.
  RoundFile file = ReadRoundFile(limits.listed_held, /*check_list_later=*/true);
  const int fd = files.RecordDescriptor(1, false);
  // The scan's scratch files close while the bulletins are written.
  LeftToFinish later;
  bool known = false;
  uint32_t round_number = 0;
  std::optional<NextRoundFile> next;
  RoundDraw draw;
  for (;;) {
    known = file.status == RoundFileStatus::kRead;
    if (!known) file.round = Round{};
    round_number = file.round.number;
    // The last run's question counts as asked only if its bulletin reached
    // the board; one cut short before its bulletins took their names asked
    // none.
    const bool has_last = known && LastQuestionShown(file.round);
    next.reset();
    AskedSet asked = AskedOf(file, has_last);
    // A list left in its file is checked and copied into the next one while
    // the question file is read, and the last key appended to a file that
    // goes on with its round.
    std::optional<WorkAside> copier;
    std::string list_problem;
    bool list_damaged = false;
    if (file.list_on_disk()) {
      next.emplace(file, has_last, &files, false);
      copier.emplace([&] {
        if (!file.list_checked && !CheckListedKeys(file, list_problem)) {
          list_damaged = true;
          return;
        }
        next->CopyList(file);
        next->AppendLastKey();
      });
    } else {
      next.emplace(std::move(file.round), has_last, &files, &file);
      asked.keys = &next->asked();
      if (next->appends()) copier.emplace([&] { next->AppendLastKey(); });
    }

    for (int attempt = 1;; ++attempt) {
      const uint64_t seed = DrawSeed();
      if (std::optional<RecordChoice> found =
              ProbeUnasked(fd, whole_records, asked, seed, limits)) {
        // The scan's choice, found without it: the round goes on.
        draw = RoundDraw{};
        draw.unasked = 1;  // at least
        draw.unasked_choice = *found;
        break;
      }
      draw = ScanRound(fd, whole_records, asked, seed, limits, &later);
      next->SawRecords(draw.asked + draw.unasked);
      const RecordChoice& choice = draw.unasked_choice;
      if (draw.unasked == 0 || choice.has_bytes) break;
      // Chosen among records written out without their bytes: read again.
      char reread[kRecordSize];
      if (ReadAllAt(fd, reread, kRecordSize, (choice.number - 1) * kRecordSize) ==
              kRecordSize &&
          reread[0] != ' ' && QuestionKey(reread) == choice.key) {
        std::memcpy(draw.unasked_choice.bytes, reread, kRecordSize);
        break;
      }
      if (attempt == kScanAttempts) RaiseError(kPathFileAccessError);
    }

    if (copier) copier->Wait();
    if (!list_damaged) break;
    file.status = RoundFileStatus::kDamaged;
    file.problem = list_problem;
    file.list_file = UniqueFd();
    file.list_count = 0;
    file.appended.clear();
  }
  const bool new_round = draw.unasked == 0;
  if (new_round && draw.not_last.number == 0 && draw.last.number == 0) {
    EndWithoutBulletin(console, files,
                       whole_records < 1 ? kNoCompleteRecord
                                         : "Every Question In QUIZDAY.DBF Is Deleted - "
                                           "No Bulletin Written!");
  }
  // Every question has been asked: the next round begins, and not with the
  // question that ended this one, unless the file holds no other.
  const RecordChoice& chosen = !new_round                 ? draw.unasked_choice
                               : draw.not_last.number != 0 ? draw.not_last
                                                           : draw.last;

  // A board's first round has no file yet: normal, so a quiet run (cron)
  // keeps it to itself; a damaged file is told always.
  const bool missing_is_quiet =
      file.status == RoundFileStatus::kMissing && console.backend().Quiet();
  if (!known && !missing_is_quiet) {
    const std::string note =
        file.status == RoundFileStatus::kMissing
            ? "QUIZDAY.RND not found: a new round of SHUFFLE begins"
            : "QUIZDAY.RND is damaged (" + file.problem +
                  "): a new round of SHUFFLE begins";
    // On standard error; once the screen is done with it when that is the
    // terminal the screen is drawn on.
    if (!console.backend().HasKeyboard() || !isatty(STDERR_FILENO)) {
      ReportError(note);
    } else {
      console.ReportAtFinish(note);
    }
  }
  std::memcpy(files.RecordBuffer.bytes.data(), chosen.bytes, kRecordSize);
  // The round file counts the new question first, its shown mark set for the
  // new question bulletin, and the bulletins take their names after it; then
  // the mark is cleared. The bulletins are whole on disk before, so a full
  // disk leaves everything as it was.
  WriteRandomLayout(console, files, static_cast<double>(chosen.number), record_count,
                    codes, [&](std::string_view question_bulletin) {
                      const uint64_t mark = ShownMark(question_bulletin);
                      if (new_round) {
                        next->CommitNewRound(
                            round_number == UINT32_MAX ? 1 : round_number + 1,
                            chosen.key, mark);
                      } else {
                        next->Commit(chosen.key, mark);
                      }
                    });
  next->MarkShown();
  files.CloseAllFiles();
  console.WriteLine();
}

}  // namespace quizday
