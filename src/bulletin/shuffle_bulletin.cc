// SHUFFLE: the random layout, for a question not asked yet in this round.
//
// One pass over the question file chooses, each uniformly, one record among
// those not asked in the round (store/round_scan.h), one among those that
// are not the question asked last, and one among those that are, the last
// two by reservoir sampling: the c-th record of a kind replaces the choice
// so far with probability 1/c. When no record is left to ask, the round is
// over and the next begins with the second choice, so that it never opens
// with the question that closed the old one; when that question is all the
// file holds, with the third.
//
// Two SHUFFLE runs at once would choose from the same round: the second is
// refused (70) by the first's exclusive flock on the board's folder, taken
// before anything is read and held until the round file is in place. The
// folder, because it is never replaced: IMPORT and packing rename a new
// question file over the old one while runs may still hold the old, and the
// round file itself is replaced by every run. flock, because it is
// exclusive on a descriptor open only for reading (a byte lock needs one
// open for writing). A refusal, not a wait: a run that waited would ask a
// second question in place of the first one's before the board ever showed
// it, and nothing in the program waits for another run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include "bulletin/bulletin_common.h"
#include "bulletin/bulletins.h"
#include "console/errors.h"
#include "console/format.h"
#include "console/program_exit.h"
#include "store/protected_links.h"
#include "store/round_file.h"
#include "store/round_scan.h"

namespace quizday {
namespace {

// 64-bit draws for the sampling, seeded from the system's random source:
// the program's own generator has 2^24 states, too few to choose uniformly
// among a million records.
class Draws {
 public:
  Draws() {
    if (getrandom(&state_, sizeof state_, 0) != sizeof state_) {
      state_ = static_cast<uint64_t>(time(nullptr)) ^
               (static_cast<uint64_t>(getpid()) << 32);
    }
  }

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_ = 0;
};

// One record chosen uniformly among those offered. Rather than a draw per
// record, each choice draws when the next one falls: after the c-th record,
// the next to replace it is the j-th with P(none up to j) = c / j, which is
// floor(c / u) + 1 for u uniform in (0, 1].
class Reservoir {
 public:
  // Counts one more record of this kind; true when it becomes the choice.
  bool Offer(Draws& draws) {
    if (++seen_ != next_) return false;
    const double u =
        static_cast<double>((draws.Next() >> 11) + 1) * 0x1.0p-53;
    const double next = std::floor(static_cast<double>(seen_) / u) + 1;
    next_ = next < 0x1.0p62 ? static_cast<int64_t>(next)
                            : std::numeric_limits<int64_t>::max();
    return true;
  }
  void Keep(const KeyedRecord& record) {
    key = record.key;
    number = record.number;
    std::memcpy(bytes, record.bytes, kRecordSize);
  }
  int64_t seen() const { return seen_; }

  uint64_t key = 0;
  int64_t number = 0;
  char bytes[kRecordSize] = {};

 private:
  int64_t seen_ = 0;
  int64_t next_ = 1;
};

// A scan whose chosen record is no longer what it read (the record was
// edited in place meanwhile) is done again, up to this many times in all.
constexpr int kScanAttempts = 3;

UniqueFd TakeRoundLock() {
  UniqueFd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) RaiseErrno(errno);
  while (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) RaiseError(kPermissionDenied);
    RaiseErrno(errno);
  }
  return folder;
}

}  // namespace

void RunShuffleBulletin(Console& console, FileTable& files,
                        const RoundLimits* limits_given) {
  const UniqueFd round_lock = TakeRoundLock();
  const float record_count = OpenAndMeasureQuestionFile(console, files);
  const auto whole_records = static_cast<int64_t>(WholePart(record_count));
  const RoundLimits limits =
      limits_given != nullptr ? *limits_given : RoundLimits::For(whole_records);

  RoundFile file = ReadRoundFile(limits.listed_held);
  const bool known = file.status == RoundFileStatus::kRead;
  if (!known) file.round = Round{};
  const uint32_t round_number = file.round.number;
  const uint64_t last_key = file.round.last_key;
  std::optional<NextRoundFile> next;
  AskedSet asked;
  if (file.list_on_disk()) {
    next.emplace(file, &files);
    asked.list_fd = file.list_file.get();
    asked.list_count = file.list_count;
    asked.has_extra = true;
    asked.extra = last_key;
  } else {
    next.emplace(std::move(file.round), known, &files);
    asked.keys = &next->asked();
  }

  Draws draws;
  const int fd = files.RecordDescriptor(1, false);
  Reservoir not_last, last;
  UnaskedDraw unasked;
  char reread[kRecordSize];
  for (int attempt = 1;; ++attempt) {
    not_last = Reservoir();
    last = Reservoir();
    unasked = ScanRound(fd, whole_records, asked, draws.Next(), limits,
                        [&](std::span<const KeyedRecord> records) {
                          for (const KeyedRecord& record : records) {
                            Reservoir& other =
                                known && record.key == last_key ? last : not_last;
                            if (other.Offer(draws)) other.Keep(record);
                          }
                        });
    if (unasked.unasked == 0 || unasked.has_bytes) break;
    // Chosen among records written out without their bytes: read again.
    if (ReadRecordBlock(fd, reread, 1, unasked.number - 1) == kRecordSize &&
        reread[0] != ' ' && QuestionKey(reread) == unasked.key) {
      std::memcpy(unasked.bytes, reread, kRecordSize);
      break;
    }
    if (attempt == kScanAttempts) RaiseError(kPathFileAccessError);
  }

  const char* chosen_bytes = unasked.bytes;
  int64_t chosen_number = unasked.number;
  uint64_t chosen_key = unasked.key;
  const bool new_round = unasked.unasked == 0;
  if (new_round) {
    if (not_last.seen() + last.seen() == 0) {
      EndWithoutBulletin(console, files,
                         whole_records < 1
                             ? kNoCompleteRecord
                             : "Every Question In QUIZDAY.DBF Is Deleted - "
                               "No Bulletin Written!");
    }
    // Every question has been asked: the next round begins, and not with
    // the question that ended this one, unless the file holds no other.
    const Reservoir& other = not_last.seen() > 0 ? not_last : last;
    chosen_bytes = other.bytes;
    chosen_number = other.number;
    chosen_key = other.key;
  }

  if (!known) {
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
  std::memcpy(files.RecordBuffer.bytes.data(), chosen_bytes, kRecordSize);
  WriteRandomLayout(console, files, static_cast<double>(chosen_number),
                    record_count);
  // Only a question whose bulletins are whole counts as asked.
  if (new_round) {
    next->CommitNewRound(round_number == UINT32_MAX ? 1 : round_number + 1,
                         chosen_key);
  } else {
    next->Commit(chosen_key);
  }
  files.CloseAllFiles();
  console.WriteLine();
}

}  // namespace quizday
