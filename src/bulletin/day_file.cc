#include "bulletin/day_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "fs/unique_fd.h"
#include "fs/whole_io.h"
#include "keys/key_hash.h"

namespace quizday {
namespace {

constexpr char kMagic[] = "QUIZDAY DAY 1\n\0\0";
constexpr size_t kMagicSize = 16;
constexpr size_t kDaySize = 10;
constexpr size_t kEntrySize = kDaySize + kRecordSize;
constexpr size_t kBodySize = kMagicSize + 2 * kEntrySize;
constexpr size_t kFileSize = kBodySize + 8;

void PutEntry(std::string& bytes, const std::optional<ShownQuestion>& shown) {
  if (!shown) {
    bytes.append(kEntrySize, ' ');
    return;
  }
  std::string day = shown->day;
  day.resize(kDaySize, ' ');
  bytes += day;
  bytes.append(shown->record.bytes.data(), kRecordSize);
}

std::optional<ShownQuestion> GetEntry(std::string_view bytes) {
  const std::string_view day = bytes.substr(0, kDaySize);
  if (day == std::string(kDaySize, ' ')) return std::nullopt;
  ShownQuestion shown;
  shown.day = std::string(day);
  std::memcpy(shown.record.bytes.data(), bytes.data() + kDaySize, kRecordSize);
  return shown;
}

uint64_t Sum(std::string_view body) { return Hash64(body.data(), body.size()); }

}  // namespace

std::string IsoDay(std::string_view month_day_year) {
  if (month_day_year.size() != 10) return std::string(month_day_year);
  return std::string(month_day_year.substr(6, 4)) + "-" +
         std::string(month_day_year.substr(0, 2)) + "-" +
         std::string(month_day_year.substr(3, 2));
}

std::string EncodeDayFile(const DayFile& file) {
  std::string bytes(kMagic, kMagicSize);
  PutEntry(bytes, file.today);
  PutEntry(bytes, file.before);
  const uint64_t sum = Sum(bytes);
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(sum >> (8 * i));
  return bytes;
}

std::optional<DayFile> DecodeDayFile(std::string_view bytes) {
  if (bytes.size() != kFileSize || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize)) {
    return std::nullopt;
  }
  uint64_t sum = 0;
  for (int i = 7; i >= 0; --i) {
    sum = sum << 8 | static_cast<unsigned char>(bytes[kBodySize + static_cast<size_t>(i)]);
  }
  if (sum != Sum(bytes.substr(0, kBodySize))) return std::nullopt;
  DayFile file;
  file.today = GetEntry(bytes.substr(kMagicSize, kEntrySize));
  file.before = GetEntry(bytes.substr(kMagicSize + kEntrySize, kEntrySize));
  if (!file.today) return std::nullopt;
  return file;
}

std::optional<DayFile> ReadDayFile() {
  const UniqueFd fd(OpenName(kDayFileName, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(kFileSize)) {
    return std::nullopt;
  }
  std::string bytes(kFileSize, '\0');
  if (ReadAllAt(fd.get(), bytes.data(), kFileSize, 0) != kFileSize) return std::nullopt;
  return DecodeDayFile(bytes);
}

NextDayFile::NextDayFile(const std::string& day, const QuestionRecord& shown,
                         const HeldFiles* open_files)
    : replacement_(kDayFileName, open_files) {
  DayFile next;
  next.today = ShownQuestion{day, shown};
  if (const std::optional<DayFile> old = ReadDayFile()) {
    // The question shown before: the old file's, unless that was today's
    // too (a second run on one day), whose own "before" then stays.
    next.before = old->today && old->today->day != day ? old->today : old->before;
  }
  replacement_.Write(EncodeDayFile(next));
}

}  // namespace quizday
