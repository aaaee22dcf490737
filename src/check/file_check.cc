#include "check/file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#include "check/round_check.h"
#include "console/errors.h"
#include "console/format.h"
#include "fs/whole_io.h"
#include "keys/hash_sorter.h"
#include "keys/question_hash.h"
#include "store/line_break.h"
#include "store/sequence_file.h"

namespace quizday {
namespace {

constexpr int kListedEntries = 10;
constexpr size_t kListedDuplicateGroups = 20;
// Whole records per read: about 1 MiB.
constexpr int64_t kBlockRecords = (1 << 20) / kRecordSize;
constexpr auto kRecord = static_cast<size_t>(kRecordSize);
constexpr auto kField = static_cast<size_t>(kFieldSize);
constexpr auto kBreak = static_cast<size_t>(kBreakLimit);

std::string Plural(int64_t count, const std::string& one,
                   const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A number as the program prints it, without the blanks around it.
std::string Number(float value) {
  return TrimLeft(TrimRight(NumericPrintForm(value)));
}

// "16,777,216"
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// What one record shows, worked out once for a run of equal records.
struct Traits {
  bool deleted = false;
  bool zero_byte = false;     // shown as a blank
  bool control_byte = false;  // 1-31 or 127, shown as its glyph
  bool long_question = false; // over 78 characters: broken in two
  bool no_blank = false;      // ... with no blank in columns 1-78
  bool full_length = false;   // ... all 150: the break drops the last one
  bool entity = false;        // "&amp;", "&#39;" left from a web page
  uint64_t hash = 0;          // the question as duplicates compare it
};

constexpr unsigned kHasZero = 1, kHasControl = 2, kHasAmpersand = 4;

// Which of the bytes a record holds: zero, control (1-31, 127), '&'.
unsigned ByteClasses(const char* bytes) {
#if defined(__SSE2__)
  // Minima over the record, byte by byte: of the bytes (0 when a zero byte
  // is there) and of the bytes less one (at most 30 when one of 1-31 is).
  const __m128i one = _mm_set1_epi8(1);
  const __m128i del = _mm_set1_epi8(127);
  const __m128i ampersand = _mm_set1_epi8('&');
  __m128i lowest = _mm_set1_epi8(-1), lowest_less_one = lowest;
  __m128i dels = _mm_setzero_si128(), ampersands = dels;
  auto scan = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    lowest = _mm_min_epu8(lowest, v);
    lowest_less_one = _mm_min_epu8(lowest_less_one, _mm_sub_epi8(v, one));
    dels = _mm_or_si128(dels, _mm_cmpeq_epi8(v, del));
    ampersands = _mm_or_si128(ampersands, _mm_cmpeq_epi8(v, ampersand));
  };
  for (size_t i = 0; i + 16 <= kRecord; i += 16) scan(bytes + i);
  scan(bytes + kRecord - 16);  // the last 12, overlapping
  const __m128i top_control = _mm_set1_epi8(30);
  const bool control =
      _mm_movemask_epi8(_mm_or_si128(
          dels, _mm_cmpeq_epi8(_mm_min_epu8(lowest_less_one, top_control), lowest_less_one))) != 0;
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(lowest, _mm_setzero_si128())) != 0 ? kHasZero : 0u) |
         (control ? kHasControl : 0u) |
         (_mm_movemask_epi8(ampersands) != 0 ? kHasAmpersand : 0u);
#else
  unsigned classes = 0;
  for (size_t i = 0; i < kRecord; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) classes |= kHasZero;
    if ((b >= 1 && b <= 31) || b == 127) classes |= kHasControl;
    if (b == '&') classes |= kHasAmpersand;
  }
  return classes;
#endif
}

// The question's length without its trailing blanks.
size_t TrimmedLength(const char* question) {
  size_t end = kField;
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  while (end >= 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(question + end - 16));
    const unsigned not_blank =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & 0xFFFFu;
    if (not_blank != 0) {
      return end - 16 + (31 - static_cast<size_t>(__builtin_clz(not_blank))) + 1;
    }
    end -= 16;
  }
#endif
  while (end > 0 && question[end - 1] == ' ') --end;
  return end;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&amp;", "&eacute;", "&#39;", "&#x41;": an HTML entity a web page's text
// brought along, which the bulletins would show as it stands.
bool HasEntity(std::string_view text) {
  for (size_t at = text.find('&'); at != std::string_view::npos;
       at = text.find('&', at + 1)) {
    size_t i = at + 1;
    size_t digits = 0;
    if (i < text.size() && text[i] == '#') {
      ++i;
      const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
      if (hex) ++i;
      while (i < text.size() && digits < 8 &&
             (hex ? IsHexDigit(text[i]) : IsDigit(text[i]))) {
        ++i;
        ++digits;
      }
    } else {
      while (i < text.size() && digits < 32 &&
             (IsAsciiLetter(text[i]) || (digits > 0 && IsDigit(text[i])))) {
        ++i;
        ++digits;
      }
      if (digits < 2) continue;
    }
    if (digits > 0 && i < text.size() && text[i] == ';') return true;
  }
  return false;
}

Traits Examine(const char* record) {
  Traits traits;
  if (record[0] == ' ') {
    traits.deleted = true;
    return traits;
  }
  const unsigned classes = ByteClasses(record);
  traits.zero_byte = (classes & kHasZero) != 0;
  traits.control_byte = (classes & kHasControl) != 0;

  // The rule the bulletins and the browse screen break a question by.
  const size_t length = TrimmedLength(record);
  if (length > kBreak) {
    traits.long_question = true;
    traits.no_blank = std::memchr(record, ' ', kBreak) == nullptr;
    traits.full_length = length == kField;
  }
  traits.entity = (classes & kHasAmpersand) != 0 &&
                  (HasEntity(std::string_view(record, length)) ||
                   HasEntity(std::string_view(record + kField, kField)));
  traits.hash = QuestionKeyHash(std::span<const char>(record, length));
  return traits;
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
      full_length, entities;
  DuplicateGroups duplicates;
  std::string duplicates_problem;  // why some were not compared
  uint64_t compared = 0;           // records the duplicates cover
};

void Count(const Traits& traits, int64_t first, int64_t count,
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
        block_records_(std::clamp<int64_t>(whole_records, 1, kBlockRecords)) {
    for (Slot& slot : slots_) slot.block.resize(static_cast<size_t>(block_records_) * kRecord);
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
    std::vector<char> block;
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
          const size_t bytes = static_cast<size_t>(records) * kRecord;
          char* block = slots_[slot].block.data();
          if (ReadAllAt(fd_, block, bytes, offset) < bytes) break;  // cut short meanwhile
          piece.data = block;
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
  const Traits zero_traits = Examine(zero_record.data());
  Traits deleted_traits;
  deleted_traits.deleted = true;
  std::array<char, kRecordSize> last_record{};  // the run's record, when not deleted
  Traits run_traits;
  int64_t run_first = 0, run_count = 0;
  auto flush = [&] {
    if (run_count > 0) Count(run_traits, run_first, run_count, found, sorter);
    run_count = 0;
  };
  auto start = [&](const Traits& traits, int64_t first, const char* record) {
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
          run_traits = Examine(record);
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
    report.Error("QUIZDAY.DBF: not found, so SEQUENCE and RANDOM have no question "
                 "to show (run `quizday INIT`, then add questions with `quizday "
                 "IMPORT` or `quizday EDIT`)");
    return;
  }
  const int64_t deleted = found.deleted.count();
  report.Tell("QUIZDAY.DBF: " + Plural(found.whole_records, "record", "records") +
              ", " + (deleted == 0 ? "none" : std::to_string(deleted)) + " deleted");
  if (found.whole_records == 0) {
    report.Error("QUIZDAY.DBF holds no complete question: SEQUENCE and RANDOM "
                 "write no bulletin and end with 1 (add questions with `quizday "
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

bool RecordIsDeleted(FileTable& files, int64_t record) {
  files.OpenRecordFile(kQuestionFileName, 1);
  files.ReadRecord(1, static_cast<double>(record));
  files.CloseFile(1);
  return files.RecordBuffer.deleted();
}

// Where the next sequential run starts, read as start-up reads it.
void CheckSequenceFile(CheckReport& report, const QuestionFileFindings& found,
                       FileTable& files) {
  const float record_count = static_cast<float>(RecordCount(found.length));
  double read = 0;
  try {
    read = ReadSequenceFile(files).number;
  } catch (const QuizdayError& error) {
    if (error.number != kFileNotFound && error.number != kInputPastEnd &&
        error.number != kOverflow) {
      throw;
    }
    files.CloseAllFiles();
    const char* what = error.number == kFileNotFound ? "not found"
                       : error.number == kInputPastEnd
                           ? "fewer than six lines"
                           : "line 1 is a number too large";
    std::string line = std::string("QUIZDAY.SEQ: ") + what +
                       "; every run of RANDOM, SEQUENCE or EDIT ends with " +
                       ErrorMessage(error.number);
    if (!error.advice.empty()) line += " (" + error.advice + ")";
    report.Error(line);
    return;
  }
  const float number = CorrectSequenceNumber(read, record_count);
  const double record = RoundToWhole(number);
  const float as_read = static_cast<float>(read);
  if (!(record >= 1)) {
    report.Error("QUIZDAY.SEQ: line 1 reads " + Number(as_read) +
                 "; the next SEQUENCE run ends with " + ErrorMessage(kBadRecordNumber));
    return;
  }
  std::string line =
      "QUIZDAY.SEQ: the next SEQUENCE run uses record " + Number(static_cast<float>(record));
  if (as_read == 0) {
    line += " (line 1 holds 0 or no number)";
  } else if (as_read > record_count) {
    line += " (line 1 reads " + Number(as_read) +
            ", past the last record: the sequence starts again)";
  } else if (record != number) {
    line += " (line 1 reads " + Number(as_read) + ")";
  }
  const auto n = static_cast<int64_t>(record);
  if (found.whole_records == 0) {
    report.Tell(line);  // told above: no complete question at all
  } else if (n > found.whole_records) {
    report.Error(line + ", which is not a whole record of QUIZDAY.DBF: its "
                        "bulletins would be cut short");
  } else if (RecordIsDeleted(files, n)) {
    report.Note(line + ", which is deleted: its bulletins would be empty");
  } else {
    report.Tell(line);
  }
}

}  // namespace

void RecordRuns::AddRun(int64_t first, int64_t count) {
  if (count <= 0) return;
  count_ += count;
  const int64_t last = first + count - 1;
  if (!runs_.empty() && runs_.back().last + 1 == first) {
    runs_.back().last = last;
    return;
  }
  if (full_) return;
  int entries = 0;
  for (const Run& run : runs_) entries += run.last - run.first >= 2 ? 1 : static_cast<int>(run.last - run.first + 1);
  if (entries >= kListedEntries) {
    full_ = true;
    return;
  }
  runs_.push_back({first, last});
}

std::string RecordRuns::Text() const {
  std::vector<std::string> entries;
  int64_t shown = 0;
  for (const Run& run : runs_) {
    if (static_cast<int>(entries.size()) >= kListedEntries) break;
    if (run.last - run.first >= 2) {
      entries.push_back(std::to_string(run.first) + "-" + std::to_string(run.last));
      shown += run.last - run.first + 1;
      continue;
    }
    for (int64_t r = run.first;
         r <= run.last && static_cast<int>(entries.size()) < kListedEntries; ++r) {
      entries.push_back(std::to_string(r));
      ++shown;
    }
  }
  std::string text = count_ == 1 ? "record " : "records ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += entries[i];
  }
  if (shown < count_) text += " and " + std::to_string(count_ - shown) + " others";
  return text;
}

void CheckReport::Add(CheckKind kind, std::string text) {
  if (kind == CheckKind::kError) ++errors;
  if (kind == CheckKind::kNote) ++notes;
  lines.push_back({kind, std::move(text)});
}

int CheckReport::Status(bool strict) const {
  return errors > 0 || (strict && notes > 0) ? kExitFoundSomething : kExitSuccess;
}

std::string CheckReport::Text() const {
  std::string text;
  for (const CheckLine& line : lines) {
    if (line.kind == CheckKind::kError) text += "error: ";
    if (line.kind == CheckKind::kNote) text += "note: ";
    text += line.text;
    text += '\n';
  }
  if (errors == 0 && notes == 0) {
    text += "Nothing to report\n";
  } else {
    text += Plural(errors, "error", "errors") + ", " + Plural(notes, "note", "notes") + "\n";
  }
  return text;
}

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
  CheckSequenceFile(report, found, files);
  return report;
}

}  // namespace quizday
