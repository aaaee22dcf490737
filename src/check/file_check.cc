#include "check/file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "check/access_check.h"
#include "check/pieces_in_order.h"
#include "check/record_traits.h"
#include "check/round_check.h"
#include "check/sequence_check.h"
#include "round/round_scan.h"
#include "console/errors.h"
#include "console/format.h"
#include "keys/hash_sorter.h"
#include "keys/share_out.h"
#include "store/record_stream.h"

namespace quizday {
namespace {

constexpr size_t kListedDuplicateGroups = 20;
constexpr auto kRecord = static_cast<size_t>(kRecordSize);

// "16,777,216"
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// The groups of records that hold one question, the first twenty by their
// first record and a count of them all.
class DuplicateGroups {
 public:
  // Records past `last_record` are left out (a file cut while it was read).
  void Take(const HashSorter::Entry& entry, int64_t last_record) {
    if (!open_ || entry.hash != hash_) Close();
    if (!open_) {
      open_ = true;
      hash_ = entry.hash;
      records_.Clear();
    }
    records_.AddRun(entry.first_record,
                    std::min<int64_t>(entry.count, last_record - entry.first_record + 1));
  }

  void Close() {
    if (!open_) return;
    open_ = false;
    if (records_.count() < 2) return;
    ++count_;
    auto at = std::upper_bound(
        listed_.begin(), listed_.end(), records_.first(),
        [](int64_t first, const RecordRuns& group) { return first < group.first(); });
    if (static_cast<size_t>(at - listed_.begin()) >= kListedDuplicateGroups) return;
    listed_.insert(at, records_);
    if (listed_.size() > kListedDuplicateGroups) listed_.pop_back();
  }

  const std::vector<RecordRuns>& listed() const { return listed_; }
  int64_t count() const { return count_; }

 private:
  bool open_ = false;
  uint64_t hash_ = 0;
  RecordRuns records_;
  std::vector<RecordRuns> listed_;
  int64_t count_ = 0;
};

// The records that show each thing CHECK names.
struct RecordFindings {
  RecordRuns deleted, zero_bytes, control_bytes, long_questions, no_blank, full_length,
      entities, same_alternates;

  // `count` records from `first` that all show `traits`.
  void Count(const RecordTraits& traits, int64_t first, int64_t count) {
    if (traits.deleted) {
      deleted.AddRun(first, count);
      return;
    }
    if (traits.zero_byte) zero_bytes.AddRun(first, count);
    if (traits.control_byte) control_bytes.AddRun(first, count);
    if (traits.long_question) long_questions.AddRun(first, count);
    if (traits.no_blank) no_blank.AddRun(first, count);
    if (traits.full_length) full_length.AddRun(first, count);
    if (traits.entity) entities.AddRun(first, count);
    if (traits.same_alternates) same_alternates.AddRun(first, count);
  }
  void Append(const RecordFindings& later) {
    deleted.Append(later.deleted);
    zero_bytes.Append(later.zero_bytes);
    control_bytes.Append(later.control_bytes);
    long_questions.Append(later.long_questions);
    no_blank.Append(later.no_blank);
    full_length.Append(later.full_length);
    entities.Append(later.entities);
    same_alternates.Append(later.same_alternates);
  }
  void Clear() { *this = RecordFindings(); }
};

struct QuestionFileFindings {
  int64_t length = 0;
  int64_t whole_records = 0;
  int64_t piece = 0;  // bytes after the last whole record
  RecordFindings records;
  DuplicateGroups duplicates;
  std::string duplicates_problem;  // why some were not compared
};

// Records in a piece of the file: about 256 KiB, so that each thread's
// stays in its processor's cache while it is looked at. The same as a block
// of SHUFFLE's scan, so that its blocks are pieces too.
constexpr int64_t kPieceRecords = kScanRecords;

// `count` records from record `first` (from 1) that all show `traits`.
void CountRun(const RecordTraits& traits, int64_t first, int64_t count,
              RecordFindings& findings, HashSorter& sorter) {
  findings.Count(traits, first, count);
  if (!traits.deleted) {
    sorter.Add(traits.hash, static_cast<uint64_t>(first), static_cast<uint32_t>(count));
  }
}

// Looks at a piece's records, read from record `first` on (from 0), a run
// of equal records (deleted ones, or the same 300 bytes again) looked at
// once; the hashes go to the thread's own sorter. The records looked at.
int64_t ExamineBlock(std::span<const char> block, int64_t first, RecordFindings& findings,
                     HashSorter& sorter) {
  const int64_t got = std::ssize(block) / kRecordSize;
  RecordTraits run_traits;
  int64_t run_first = 0, run_count = 0;  // run_first from 1
  for (int64_t i = 0; i < got; ++i) {
    const char* record = block.data() + static_cast<size_t>(i) * kRecord;
    if (record[0] == ' ') {
      if (run_count > 0 && run_traits.deleted) {
        ++run_count;
        continue;
      }
      if (run_count > 0) CountRun(run_traits, run_first, run_count, findings, sorter);
      run_traits = RecordTraits{};
      run_traits.deleted = true;
    } else {
      if (run_count > 0 && !run_traits.deleted &&
          std::memcmp(record, record - kRecord, kRecord) == 0) {
        ++run_count;
        continue;
      }
      if (run_count > 0) CountRun(run_traits, run_first, run_count, findings, sorter);
      run_traits = ExamineRecord(record);
    }
    run_first = first + i + 1;
    run_count = 1;
  }
  if (run_count > 0) CountRun(run_traits, run_first, run_count, findings, sorter);
  return got;
}

// Pieces a thread may be ahead of the adding up: 16 of SHUFFLE's chunks,
// so that the threads of its scan seldom wait for one another.
using FindingsInOrder = PiecesInOrder<RecordFindings, 256>;

// The file's pieces, read and looked at by up to four threads at once, this
// one among them: each takes the next piece from a shared place in the
// file, reads it into a buffer of its own and looks at it. A hole of the
// file (a sparse file) is a piece of its own, a count of zero records found
// with SEEK_DATA and never read; a block read short (the file cut
// meanwhile) is the last piece.
class PieceExaminer {
 public:
  PieceExaminer(int fd, int64_t whole_records, int64_t length)
      : fd_(fd),
        whole_records_(whole_records),
        length_(length),
        may_have_holes_(MayHaveHoles(fd, length)),
        zero_traits_(ExamineRecord(std::array<char, kRecordSize>{}.data())) {}

  // A thread for each of `sorters`. The counts of the records read, and
  // how many were read: fewer than the file's whole records only when it
  // was cut short meanwhile.
  int64_t Run(std::span<HashSorter* const> sorters, RecordFindings& total) {
    FindingsInOrder in_order(total);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < sorters.size(); ++t) {
      try {
        helpers.emplace_back(
            [this, &in_order, sorter = sorters[t]] { Work(*sorter, in_order); });
      } catch (const std::system_error&) {
        break;  // fewer threads
      }
    }
    Work(*sorters.front(), in_order);
    for (std::thread& helper : helpers) helper.join();
    if (failure_ != nullptr) std::rethrow_exception(failure_);
    return in_order.records();
  }

 private:
  void Work(HashSorter& sorter, FindingsInOrder& in_order) {
    RecordReader reader(fd_);
    RecordFindings findings;
    try {
      for (;;) {
        int64_t item = 0, first = 0, zero = 0, records = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The next piece, in the file's order: its first record, from 0.
          first = next_;
          if (first >= whole_records_) return;
          item = items_++;
          const int64_t offset = first * kRecordSize;
          off_t data = offset;
          if (may_have_holes_) {
            data = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
            if (data < 0) data = errno == ENXIO ? static_cast<off_t>(length_) : offset;
          }
          zero = std::min(whole_records_ - first,
                          (static_cast<int64_t>(data) - offset) / kRecordSize);
          records = zero > 0 ? 0 : std::min(kPieceRecords, whole_records_ - first);
          next_ = first + zero + records;
        }
        if (!in_order.WaitForRoom(item)) return;
        findings.Clear();
        int64_t got = zero;
        if (zero > 0) {
          CountRun(zero_traits_, first + 1, zero, findings, sorter);
        } else {
          reader.SeekTo(first);
          got = ExamineBlock(reader.NextRecords(records), first, findings, sorter);
        }
        in_order.Put(item, findings, got, got < zero + records);
      }
    } catch (...) {
      in_order.Fail();
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure_ == nullptr) failure_ = std::current_exception();
    }
  }

  // A file with as many bytes on disk as it is long has no hole to look
  // for (a hole read is zero bytes all the same, only slower).
  static bool MayHaveHoles(int fd, int64_t length) {
    struct stat st {};
    return fstat(fd, &st) != 0 || int64_t{st.st_blocks} * 512 < length;
  }

  const int fd_;
  const int64_t whole_records_, length_;
  const bool may_have_holes_;
  const RecordTraits zero_traits_;  // of a hole's records, which read as zero bytes
  int64_t next_ = 0;   // the first record of the next piece to take
  int64_t items_ = 0;  // pieces taken
  std::exception_ptr failure_;
  std::mutex mutex_;
};

// The pieces SHUFFLE's count of the round reads, looked at as they are
// read, by the thread that read each, with that thread's sorter.
class BlockExaminer final : public BlockWatcher {
 public:
  // `all_watched` is handed the records looked at once the count has read
  // them all.
  BlockExaminer(std::span<HashSorter* const> sorters, RecordFindings& total,
                std::function<void(int64_t)> all_watched)
      : sorters_(sorters),
        findings_(sorters.size()),
        in_order_(total),
        all_watched_(std::move(all_watched)) {}

  void Watch(int thread, int64_t first, int64_t wanted,
             std::span<const char> block) override {
    const int64_t item = first / kPieceRecords;
    if (!in_order_.WaitForRoom(item)) return;
    RecordFindings& findings = findings_[static_cast<size_t>(thread)];
    findings.Clear();
    const int64_t got =
        ExamineBlock(block, first, findings, *sorters_[static_cast<size_t>(thread)]);
    in_order_.Put(item, findings, got, got < wanted);
  }
  void Abandon() noexcept override { in_order_.Fail(); }
  void AllWatched() override { all_watched_(in_order_.records()); }

  int64_t records() const { return in_order_.records(); }

 private:
  std::span<HashSorter* const> sorters_;
  std::vector<RecordFindings> findings_;  // each thread's
  FindingsInOrder in_order_;
  std::function<void(int64_t)> all_watched_;
};

// One pass over the records, a block at a time, which also tells the lines
// on the SHUFFLE round (`round_lines`). When QUIZDAY.RND holds a round, its
// count reads the file, and each block is looked at as that reads it;
// otherwise the file is read here, where a hole of the file (a sparse file)
// reads as zero bytes and its whole records are counted at once.
QuestionFileFindings ReadQuestionFile(FileTable& files, int threads,
                                      const RoundLimits* round_limits,
                                      std::vector<RoundCheckLine>& round_lines) {
  QuestionFileFindings found;
  files.OpenRecordFile(kQuestionFileName, 1);
  found.length = files.FileLength(1);
  found.whole_records = found.length / kRecordSize;
  found.piece = found.length - found.whole_records * kRecordSize;
  const int fd = files.RecordDescriptor(1, false);

  // A sorter for each thread, which fills it alone; the hashes are
  // compared across all of them at the end.
  if (threads <= 0) threads = ScanThreads(found.whole_records);
  std::deque<HashSorter> sorters;
  std::vector<HashSorter*> each_sorter;
  for (int t = 0; t < threads; ++t) {
    each_sorter.push_back(
        &sorters.emplace_back(HashSorter::kBufferEntries / static_cast<size_t>(threads)));
  }

  auto find_repeated = [&](int64_t read, bool beside) {
    HashSorter::FinishRepeated(
        each_sorter,
        [&](const HashSorter::Entry& entry) { found.duplicates.Take(entry, read); },
        threads, beside);
  };
  // Once the round's count has read the file, the repeated questions are
  // found while it goes on (a join with the round list, on a long round),
  // and its scratch files close while they are.
  std::optional<WorkAside> finding_repeated;
  LeftToFinish closing;
  BlockExaminer examiner(each_sorter, found.records, [&](int64_t read) {
    finding_repeated.emplace([&find_repeated, read] { find_repeated(read, true); });
  });
  OpenQuestionFile open{fd, found.whole_records, &examiner, &closing};
  RoundLimits limits = round_limits != nullptr ? *round_limits : RoundLimits{};
  limits.threads = threads;
  round_lines = ShuffleRoundLines(files, &limits, &open);
  const int64_t read = open.read ? examiner.records()
                                 : PieceExaminer(fd, found.whole_records, found.length)
                                       .Run(each_sorter, found.records);
  files.CloseFile(1);
  if (finding_repeated) {
    finding_repeated->Wait();
  } else {
    find_repeated(read, false);
  }
  found.duplicates.Close();
  for (const HashSorter& sorter : sorters) {
    if (found.duplicates_problem.empty()) found.duplicates_problem = sorter.problem();
  }
  return found;
}

void ReportRecords(CheckReport& report, const RecordRuns& records,
                   const std::string& what) {
  if (!records.empty()) report.Note(what + ": " + records.Text());
}

void CheckQuestionFile(CheckReport& report, QuestionFileFindings& found,
                       bool exists) {
  if (!exists) {
    report.Error("QUIZDAY.DBF: not found, so SEQUENCE, RANDOM and SHUFFLE have no "
                 "question to show (run `quizday INIT`, then add questions with `quizday "
                 "IMPORT` or `quizday EDIT`)");
    return;
  }
  const int64_t deleted = found.records.deleted.count();
  report.Tell("QUIZDAY.DBF: " + Plural(found.whole_records, "record", "records") +
              ", " + (deleted == 0 ? "none" : std::to_string(deleted)) + " deleted");
  if (found.whole_records == 0) {
    report.Error("QUIZDAY.DBF holds no complete question: SEQUENCE, RANDOM and "
                 "SHUFFLE write no bulletin and end with 1 (add questions with `quizday "
                 "IMPORT` or `quizday EDIT`)");
  }
  if (found.whole_records > static_cast<int64_t>(kLastRecordNumber)) {
    report.Error("QUIZDAY.DBF: more records than the record numbers reach (" +
                 Grouped(static_cast<int64_t>(kLastRecordNumber)) +
                 "): those past it cannot be shown, searched or gone to, and "
                 "Add is refused");
  }
  ReportRecords(report, found.records.deleted,
                "Deleted, shown and chosen as empty until packing removes them");
  if (found.piece > 0) {
    report.Error("A trailing piece of " + Plural(found.piece, "byte", "bytes") +
                 " after record " + std::to_string(found.whole_records) +
                 ", shorter than a record: the bulletins count it as a fraction "
                 "of a record, and packing drops it");
  }
  ReportRecords(report, found.records.zero_bytes, "Zero bytes in a field (shown as blanks)");
  ReportRecords(report, found.records.control_bytes,
                "Control bytes (1-31, 127) in a field (shown as their glyphs)");
  ReportRecords(report, found.records.long_questions,
                "Questions longer than 78 characters, which the bulletins "
                "break in two");
  ReportRecords(report, found.records.no_blank,
                "No blank within columns 1-78, so the break comes after the "
                "first character");
  ReportRecords(report, found.records.full_length,
                "The full 150 characters, so the break drops the last one");
  ReportRecords(report, found.records.entities,
                "HTML entities such as &amp; left in the text (shown as they stand)");
  ReportRecords(report, found.records.same_alternates,
                "Answers whose \" / \" alternates are the same when the door compares "
                "them");
  for (const RecordRuns& group : found.duplicates.listed()) {
    report.Note("The same question (ignoring case, blanks and punctuation): " +
                group.Text());
  }
  const int64_t more =
      found.duplicates.count() - static_cast<int64_t>(found.duplicates.listed().size());
  if (more > 0) {
    report.Note("The same question again in " +
                Plural(more, "more group", "more groups"));
  }
  if (!found.duplicates_problem.empty()) {
    report.Note("Repeated questions were looked for in part only (" +
                found.duplicates_problem + ")");
  }
}

}  // namespace

CheckReport CheckQuestionFiles(FileTable& files, int threads,
                               const RoundLimits* round_limits) {
  CheckReport report;
  // Opening a record file creates it; a check must not.
  QuestionFileFindings found;
  struct stat st {};
  const bool exists = stat(kQuestionFileName, &st) == 0;
  if (!exists && errno != ENOENT) throw QuizdayError(ErrorNumberFromErrno(errno), kQuestionFileName);
  std::vector<RoundCheckLine> round_lines;
  if (exists) {
    found = ReadQuestionFile(files, threads, round_limits, round_lines);
  } else {
    round_lines = ShuffleRoundLines(files, round_limits);
  }
  CheckQuestionFile(report, found, exists);

  for (const RoundCheckLine& line : round_lines) {
    report.Add(line.finding ? CheckKind::kNote : CheckKind::kTold, line.text);
  }
  CheckSequenceFile(report, found.length, files);
  CheckWriteAccess(report);
  return report;
}

}  // namespace quizday
