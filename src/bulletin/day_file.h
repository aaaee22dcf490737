// QUIZDAY.DAY: the question the last bulletin run showed, and the one before
// it, so that the door asks exactly what the bulletins show (even after the
// question file is edited or packed) and can tell yesterday's answer.
//
// The file, replaced whole by every SEQUENCE, RANDOM and SHUFFLE run just
// after its bulletins take their names:
//
//   bytes 0-15    "QUIZDAY DAY 1\n\0\0": what the file is and its layout
//   bytes 16-25   the day of the question shown, YYYY-MM-DD
//   bytes 26-325  its record, the 300 bytes as the question file held them
//   bytes 326-335 the day of the question shown before it, or blanks
//   bytes 336-635 its record, or blanks
//   bytes 636-643 the check sum: Hash64 of bytes 0-635
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fs/replace_file.h"
#include "store/question_record.h"

namespace quizday {

inline constexpr char kDayFileName[] = "QUIZDAY.DAY";

struct ShownQuestion {
  std::string day;  // YYYY-MM-DD
  QuestionRecord record;
};

struct DayFile {
  std::optional<ShownQuestion> today;
  std::optional<ShownQuestion> before;
};

// The day "MM-DD-YYYY" (the console's form) as YYYY-MM-DD.
std::string IsoDay(std::string_view month_day_year);

std::string EncodeDayFile(const DayFile& file);
// Nothing when the bytes are not a whole day file.
std::optional<DayFile> DecodeDayFile(std::string_view bytes);

// Reads QUIZDAY.DAY; nothing when there is none yet or it is damaged.
std::optional<DayFile> ReadDayFile();

// The next QUIZDAY.DAY: `shown` on `day`, and the question the old file
// showed as the one before (unless it was this same day's). Written whole
// beside the old one at once, but neither flushed nor renamed: its
// replacement is finished and committed with the bulletins'
// (FinishTogether, CommitTogether).
class NextDayFile {
 public:
  NextDayFile(const std::string& day, const QuestionRecord& shown, const HeldFiles* open_files);
  FileReplacement& replacement() { return replacement_; }

 private:
  FileReplacement replacement_;
};

}  // namespace quizday
