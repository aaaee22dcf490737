#include "check/file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "check/access_check.h"
#include "check/record_traits.h"
#include "check/round_check.h"
#include "check/sequence_check.h"
#include "round/round_scan.h"
#include "console/errors.h"
#include "console/format.h"
#include "fs/whole_io.h"
#include "keys/hash_sorter.h"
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
  void Take(const HashSorter::Entry& entry) {
    if (!open_ || entry.hash != hash_) Close();
    if (!open_) {
      open_ = true;
      hash_ = entry.hash;
      records_.Clear();
    }
    records_.AddRun(entry.first_record, entry.count);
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

struct QuestionFileFindings {
  int64_t length = 0;
  int64_t whole_records = 0;
  int64_t piece = 0;  // bytes after the last whole record
  RecordRuns deleted, zero_bytes, control_bytes, long_questions, no_blank,
      full_length, entities, same_alternates;
  DuplicateGroups duplicates;
  std::string duplicates_problem;  // why some were not compared
  uint64_t compared = 0;           // records the duplicates cover
};

void Count(const RecordTraits& traits, int64_t first, int64_t count,
           QuestionFileFindings& found, HashSorter& sorter) {
  if (traits.deleted) {
    found.deleted.AddRun(first, count);
    return;
  }
  if (traits.zero_byte) found.zero_bytes.AddRun(first, count);
  if (traits.control_byte) found.control_bytes.AddRun(first, count);
  if (traits.long_question) found.long_questions.AddRun(first, count);
  if (traits.no_blank) found.no_blank.AddRun(first, count);
  if (traits.full_length) found.full_length.AddRun(first, count);
  if (traits.entity) found.entities.AddRun(first, count);
  if (traits.same_alternates) found.same_alternates.AddRun(first, count);
  sorter.Add(traits.hash, static_cast<uint64_t>(first), static_cast<uint32_t>(count));
}

// The file's pieces in order, read and looked at by up to four threads at
// once: each takes the next piece from a shared place in the file, reads it
// into a buffer of its own and tells, for each record, whether it holds the
// same 300 bytes as the record before it in the file, and what it shows
// (ExamineRecord) when it is neither deleted nor the same; the caller takes
// the pieces back in their order. A hole of the file (a sparse file) is a
// piece of its own, a count of zero records found with SEEK_DATA and never
// read; a block read short (the file cut meanwhile) is the last piece.
class ExamineAhead {
 public:
  struct Piece {
    int64_t zero_records = 0;  // a hole's whole records, or
    int64_t records = 0;       // a block's (none: the end)
    bool last = false;         // read short: nothing follows
    bool ends_in_zero_record = false;  // its last record is all zero bytes
    std::vector<uint8_t> same_as_before;
    std::vector<RecordTraits> traits;  // for the records neither deleted nor the same
  };

  ExamineAhead(int fd, int64_t whole_records, int64_t length, int threads)
      : fd_(fd),
        whole_records_(whole_records),
        length_(length),
        block_records_(std::clamp<int64_t>(whole_records, 1, kBlockRecords)) {
    for (Slot& slot : slots_) slot.reader = RecordReader(fd);
    for (int t = 0; t < std::max(threads, 1); ++t) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        if (t == 0) throw;  // not one thread to read with
        break;
      }
    }
  }
  ~ExamineAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  ExamineAhead(const ExamineAhead&) = delete;
  ExamineAhead& operator=(const ExamineAhead&) = delete;

  // The next piece; the one before is handed back. A failure of the reading
  // is raised here.
  const Piece& Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
      slots_[static_cast<size_t>(taken_) % kSlots].state = State::kFree;
      ++taken_;
      holding_ = false;
      changed_.notify_all();
    }
    Slot& slot = slots_[static_cast<size_t>(taken_) % kSlots];
    changed_.wait(lock, [&] {
      return failure_ != nullptr || (slot.state == State::kReady && slot.item == taken_) ||
             (ended_ && taken_ >= items_);
    });
    if (failure_ != nullptr) std::rethrow_exception(failure_);
    if (slot.state != State::kReady || slot.item != taken_) return end_;
    holding_ = true;
    return slot.piece;
  }

 private:
  // Records in a block: about 256 KiB, so that each thread's stays in its
  // processor's cache while it is looked at.
  static constexpr int64_t kBlockRecords = 256 * 1024 / kRecordSize;
  static constexpr size_t kSlots = 8;  // pieces read ahead of the caller
  enum class State { kFree, kFilling, kReady };
  struct Slot {
    RecordReader reader{-1};  // its block is the slot's
    Piece piece;
    State state = State::kFree;
    int64_t item = -1;
  };

  void Work() {
    try {
      for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_ || failure_ != nullptr || ended_) return;
        // The next piece, in the file's order; it waits for its slot.
        const int64_t item = items_;
        const int64_t first = next_;  // its first record, from 0
        int64_t zero = 0;
        int64_t records = 0;
        if (first >= whole_records_) {
          ended_ = true;
          changed_.notify_all();
          return;
        }
        const int64_t offset = first * kRecordSize;
        off_t data = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0) data = errno == ENXIO ? static_cast<off_t>(length_) : offset;
        zero = std::min(whole_records_ - first, (static_cast<int64_t>(data) - offset) / kRecordSize);
        if (zero > 0) {
          next_ = first + zero;
        } else {
          records = std::min(block_records_, whole_records_ - first);
          next_ = first + records;
        }
        ++items_;
        Slot& slot = slots_[static_cast<size_t>(item) % kSlots];
        changed_.wait(lock, [&] {
          return stop_ || failure_ != nullptr ||
                 (slot.state == State::kFree && item < taken_ + static_cast<int64_t>(kSlots));
        });
        if (stop_ || failure_ != nullptr) return;
        slot.state = State::kFilling;
        slot.item = item;
        lock.unlock();
        Fill(slot, first, zero, records);
        lock.lock();
        if (slot.piece.last) {
          ended_ = true;
          items_ = std::min(items_, item + 1);
        }
        slot.state = State::kReady;
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure_ == nullptr) failure_ = std::current_exception();
      changed_.notify_all();
    }
  }

  // Reads and looks at one piece: a hole, or the block of `records` from
  // record `first` (from 0).
  void Fill(Slot& slot, int64_t first, int64_t zero, int64_t records) {
    Piece& piece = slot.piece;
    piece.zero_records = zero;
    piece.records = 0;
    piece.last = false;
    piece.ends_in_zero_record = zero > 0;
    if (zero > 0) return;
    // The record before the block, to tell whether the first is the same.
    std::array<char, kRecordSize> before{};
    const bool has_before =
        first > 0 && ReadAllAt(fd_, before.data(), kRecord, (first - 1) * kRecordSize) == kRecord;
    slot.reader.SeekTo(first);
    const std::span<const char> block = slot.reader.NextRecords(records);
    const int64_t got = std::ssize(block) / kRecordSize;
    piece.last = got < records;
    piece.records = got;
    piece.same_as_before.assign(static_cast<size_t>(got), 0);
    piece.traits.assign(static_cast<size_t>(got), RecordTraits{});
    static constexpr std::array<char, kRecordSize> kZeroRecord{};
    for (int64_t i = 0; i < got; ++i) {
      const char* record = block.data() + static_cast<size_t>(i) * kRecord;
      const char* previous = i > 0 ? record - kRecord : has_before ? before.data() : nullptr;
      const bool same = previous != nullptr && previous[0] != ' ' &&
                        std::memcmp(record, previous, kRecord) == 0;
      piece.same_as_before[static_cast<size_t>(i)] = same;
      if (record[0] == ' ') {
        piece.traits[static_cast<size_t>(i)].deleted = true;
      } else if (!same) {
        piece.traits[static_cast<size_t>(i)] = ExamineRecord(record);
      }
    }
    piece.ends_in_zero_record =
        got > 0 && std::memcmp(block.data() + static_cast<size_t>(got - 1) * kRecord,
                               kZeroRecord.data(), kRecord) == 0;
  }

  const int fd_;
  const int64_t whole_records_, length_;
  const int64_t block_records_;
  std::array<Slot, kSlots> slots_;
  Piece end_;             // handed out at the end
  int64_t next_ = 0;      // the first record of the next piece to hand a worker
  int64_t items_ = 0;     // pieces handed to workers
  int64_t taken_ = 0;     // pieces the caller has taken back
  bool holding_ = false;  // the caller holds piece taken_ still
  bool ended_ = false;    // no piece after items_
  bool stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;  // last: started once the rest is set
};

// One pass over the records, a block at a time. A hole of the file (a sparse
// file) reads as zero bytes: its whole records are counted at once.
QuestionFileFindings ReadQuestionFile(FileTable& files) {
  QuestionFileFindings found;
  files.OpenRecordFile(kQuestionFileName, 1);
  found.length = files.FileLength(1);
  found.whole_records = found.length / kRecordSize;
  found.piece = found.length - found.whole_records * kRecordSize;
  const int fd = files.RecordDescriptor(1, false);

  HashSorter sorter(static_cast<size_t>(std::min<int64_t>(found.whole_records, INT32_MAX)));
  // Runs of records that show the same: deleted ones, or equal ones (a
  // sparse file's zero records, the same record pasted again and again).
  const std::array<char, kRecordSize> zero_record{};
  const RecordTraits zero_traits = ExamineRecord(zero_record.data());
  RecordTraits deleted_traits;
  deleted_traits.deleted = true;
  RecordTraits run_traits;
  int64_t run_first = 0, run_count = 0;
  auto flush = [&] {
    if (run_count > 0) Count(run_traits, run_first, run_count, found, sorter);
    run_count = 0;
  };
  auto start = [&](const RecordTraits& traits, int64_t first) {
    flush();
    run_traits = traits;
    run_first = first;
  };

  {
    ExamineAhead reader(fd, found.whole_records, found.length,
                        ScanThreads(found.whole_records));
    int64_t n = 1;  // the next record
    bool last_is_zero = false;  // the record before n is all zero bytes
    for (;;) {
      const ExamineAhead::Piece& piece = reader.Next();
      if (piece.zero_records == 0 && piece.records == 0) break;
      if (piece.zero_records > 0) {
        if (run_count == 0 || run_traits.deleted || !last_is_zero) {
          start(zero_traits, n);
        }
        run_count += piece.zero_records;
        n += piece.zero_records;
        last_is_zero = true;
        continue;
      }
      for (int64_t i = 0; i < piece.records; ++i, ++n) {
        const RecordTraits& traits = piece.traits[static_cast<size_t>(i)];
        if (traits.deleted) {
          if (run_count == 0 || !run_traits.deleted) start(deleted_traits, n);
        } else if (run_count == 0 || run_traits.deleted ||
                   piece.same_as_before[static_cast<size_t>(i)] == 0) {
          flush();
          run_traits = traits;
          run_first = n;
        }
        ++run_count;
      }
      last_is_zero = piece.ends_in_zero_record;
      if (piece.last) break;
    }
  }
  flush();
  files.CloseFile(1);

  sorter.FinishRepeated([&](const HashSorter::Entry& entry) { found.duplicates.Take(entry); });
  found.duplicates.Close();
  found.duplicates_problem = sorter.problem();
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
  const int64_t deleted = found.deleted.count();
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
  ReportRecords(report, found.deleted,
                "Deleted, shown and chosen as empty until packing removes them");
  if (found.piece > 0) {
    report.Error("A trailing piece of " + Plural(found.piece, "byte", "bytes") +
                 " after record " + std::to_string(found.whole_records) +
                 ", shorter than a record: the bulletins count it as a fraction "
                 "of a record, and packing drops it");
  }
  ReportRecords(report, found.zero_bytes, "Zero bytes in a field (shown as blanks)");
  ReportRecords(report, found.control_bytes,
                "Control bytes (1-31, 127) in a field (shown as their glyphs)");
  ReportRecords(report, found.long_questions,
                "Questions longer than 78 characters, which the bulletins "
                "break in two");
  ReportRecords(report, found.no_blank,
                "No blank within columns 1-78, so the break comes after the "
                "first character");
  ReportRecords(report, found.full_length,
                "The full 150 characters, so the break drops the last one");
  ReportRecords(report, found.entities,
                "HTML entities such as &amp; left in the text (shown as they stand)");
  ReportRecords(report, found.same_alternates,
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

CheckReport CheckQuestionFiles(FileTable& files) {
  CheckReport report;
  // Opening a record file creates it; a check must not.
  QuestionFileFindings found;
  struct stat st {};
  const bool exists = stat(kQuestionFileName, &st) == 0;
  if (!exists && errno != ENOENT) throw QuizdayError(ErrorNumberFromErrno(errno), kQuestionFileName);
  if (exists) found = ReadQuestionFile(files);
  CheckQuestionFile(report, found, exists);

  for (const RoundCheckLine& line : ShuffleRoundLines(files)) {
    report.Add(line.finding ? CheckKind::kNote : CheckKind::kTold, line.text);
  }
  CheckSequenceFile(report, found.length, files);
  CheckWriteAccess(report);
  return report;
}

}  // namespace quizday
