#include "check/file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "check/access_check.h"
#include "check/record_traits.h"
#include "check/round_check.h"
#include "check/sequence_check.h"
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

// The file's next pieces, read a block ahead in a thread of their own so
// that the copy from the page cache overlaps the work on the block before:
// two buffers, one being filled while the other is looked at. A hole of the
// file (a sparse file) comes as a count of zero records, found with
// SEEK_DATA; a block read short (the file cut meanwhile) ends the pieces.
class ReadAhead {
 public:
  struct Piece {
    int64_t zero_records = 0;   // a hole's whole records, or
    const char* data = nullptr;  // a block of `records` records
    int64_t records = 0;         // none: the end
  };

  ReadAhead(int fd, int64_t whole_records, int64_t length)
      : fd_(fd),
        whole_records_(whole_records),
        length_(length),
        block_records_(std::clamp<int64_t>(whole_records, 1, RecordReader::kBlockRecords)) {
    for (Slot& slot : slots_) slot.reader = RecordReader(fd);
    thread_ = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece; the one before is handed back for reading into. A
  // failure of the reading is raised here.
  Piece Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
      slots_[take_].state = State::kFree;
      take_ ^= 1;
      holding_ = false;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return slots_[take_].state == State::kReady; });
    if (slots_[take_].error) std::rethrow_exception(slots_[take_].error);
    slots_[take_].state = State::kTaken;
    holding_ = true;
    return slots_[take_].piece;
  }

 private:
  enum class State { kFree, kReady, kTaken };
  struct Slot {
    RecordReader reader{-1};  // its block is the slot's
    Piece piece;
    std::exception_ptr error;
    State state = State::kFree;
  };

  // Waits for the slot to fill; false when told to stop.
  bool WaitFree(size_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || slots_[slot].state == State::kFree; });
    return !stop_;
  }
  void Hand(size_t slot, const Piece& piece, std::exception_ptr error = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[slot].piece = piece;
      slots_[slot].error = error;
      slots_[slot].state = State::kReady;
    }
    changed_.notify_all();
  }

  void Run() {
    size_t slot = 0;
    int64_t n = 1;  // the next record
    try {
      while (n <= whole_records_) {
        if (!WaitFree(slot)) return;
        const int64_t offset = (n - 1) * kRecordSize;
        // Where the next data begins; whole records before it are zero bytes.
        off_t data = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0) data = errno == ENXIO ? static_cast<off_t>(length_) : offset;
        Piece piece;
        piece.zero_records = std::min(whole_records_ - n + 1,
                                      (static_cast<int64_t>(data) - offset) / kRecordSize);
        if (piece.zero_records > 0) {
          n += piece.zero_records;
        } else {
          const int64_t records = std::min(block_records_, whole_records_ - n + 1);
          RecordReader& reader = slots_[slot].reader;
          reader.SeekTo(n - 1);
          const std::span<const char> block = reader.NextRecords(records);
          if (std::ssize(block) < records * kRecordSize) break;  // cut short meanwhile
          piece.data = block.data();
          piece.records = records;
          n += records;
        }
        Hand(slot, piece);
        slot ^= 1;
      }
      if (WaitFree(slot)) Hand(slot, Piece{});
    } catch (...) {
      if (WaitFree(slot)) Hand(slot, Piece{}, std::current_exception());
    }
  }

  const int fd_;
  const int64_t whole_records_, length_;
  const int64_t block_records_;  // about 1 MiB, less for a small file
  std::array<Slot, 2> slots_;
  size_t take_ = 0;        // the slot Next hands out next
  bool holding_ = false;   // ... and whether the caller holds it still
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;  // last: started once the rest is set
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
  std::array<char, kRecordSize> last_record{};  // the run's record, when not deleted
  RecordTraits run_traits;
  int64_t run_first = 0, run_count = 0;
  auto flush = [&] {
    if (run_count > 0) Count(run_traits, run_first, run_count, found, sorter);
    run_count = 0;
  };
  auto start = [&](const RecordTraits& traits, int64_t first, const char* record) {
    flush();
    run_traits = traits;
    run_first = first;
    if (record != nullptr) std::memcpy(last_record.data(), record, kRecord);
  };

  {
    ReadAhead reader(fd, found.whole_records, found.length);
    int64_t n = 1;  // the next record
    for (ReadAhead::Piece piece = reader.Next(); piece.zero_records > 0 || piece.records > 0;
         piece = reader.Next()) {
      if (piece.zero_records > 0) {
        if (run_count == 0 || run_traits.deleted || last_record != zero_record) {
          start(zero_traits, n, zero_record.data());
        }
        run_count += piece.zero_records;
        n += piece.zero_records;
        continue;
      }
      const char* previous = nullptr;  // the record before, in this block
      for (int64_t i = 0; i < piece.records; ++i, ++n) {
        const char* record = piece.data + static_cast<size_t>(i) * kRecord;
        if (record[0] == ' ') {
          if (run_count == 0 || !run_traits.deleted) start(deleted_traits, n, nullptr);
        } else if (run_count == 0 || run_traits.deleted ||
                   std::memcmp(record, previous != nullptr ? previous : last_record.data(),
                               kRecord) != 0) {
          flush();
          run_traits = ExamineRecord(record);
          run_first = n;
        }
        ++run_count;
        previous = record;
      }
      // The block is read over next: the run's record goes with it.
      if (run_count > 0 && !run_traits.deleted && previous != nullptr) {
        std::memcpy(last_record.data(), previous, kRecord);
      }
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
