#include "store/round_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/errors.h"
#include "store/replace_file.h"
#include "store/whole_io.h"

namespace quizday {
namespace {

constexpr char kMagic[] = "QUIZDAY ROUND 1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize = kMagicSize + 4 + 4 + 8;
constexpr size_t kSumSize = 8;
// Far more keys than a question file can hold records; a longer file is
// damaged, not something to read into memory.
constexpr uint64_t kMaxKeys = uint64_t{1} << 28;
// Whole records in about 256 KiB: large enough that the reads cost no more
// than the copying, small enough to stay in the processor's cache.
constexpr int64_t kScanRecords = 256 * 1024 / kRecordSize;
// Keys per bucket of AskedKeys, on average at most; and how many keys from a
// bucket's start one look-up compares without a branch per key.
constexpr size_t kKeysPerBucket = 4;
constexpr size_t kWindow = 16;

void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void Put64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t Get(std::string_view bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string EncodeRound(const Round& round) {
  std::string out(kMagic, kMagicSize);
  out.reserve(kHeaderSize + 8 * round.asked.size() + kSumSize);
  Put32(out, round.number);
  Put32(out, static_cast<uint32_t>(round.asked.size()));
  Put64(out, round.last_key);
  for (uint64_t key : round.asked) Put64(out, key);
  Put64(out, Hash64(out.data(), out.size()));
  return out;
}

bool DecodeRound(std::string_view bytes, Round& round, std::string& problem) {
  if (bytes.size() < kMagicSize ||
      bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize)) {
    problem = "it does not begin with \"QUIZDAY ROUND 1\"";
    return false;
  }
  if (bytes.size() < kHeaderSize + kSumSize) {
    problem = "it is cut short";
    return false;
  }
  const uint64_t count = Get(bytes, 20, 4);
  if (bytes.size() != kHeaderSize + 8 * count + kSumSize) {
    problem = "its length does not match its count of questions";
    return false;
  }
  const size_t sum_at = bytes.size() - kSumSize;
  if (Get(bytes, sum_at, 8) != Hash64(bytes.data(), sum_at)) {
    problem = "its check sum does not match";
    return false;
  }
  Round read;
  read.number = static_cast<uint32_t>(Get(bytes, 16, 4));
  read.last_key = Get(bytes, 24, 8);
  read.asked.resize(count);
  for (size_t i = 0; i < count; ++i) {
    read.asked[i] = Get(bytes, kHeaderSize + 8 * i, 8);
    if (i > 0 && read.asked[i] <= read.asked[i - 1]) {
      problem = "its questions are out of order";
      return false;
    }
  }
  if (read.number == 0 || count == 0 ||
      !std::binary_search(read.asked.begin(), read.asked.end(), read.last_key)) {
    problem = "its round is not one a run could have written";
    return false;
  }
  round = std::move(read);
  return true;
}

RoundFile ReadRoundFile() {
  RoundFile file;
  const int fd = open(kRoundFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return file;  // kMissing
    RaiseError(ErrorNumberFromErrno(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) RaiseError(ErrorNumberFromErrno(errno));
  // A folder, a pipe or a device in its place is not replaced by a run.
  if (!S_ISREG(st.st_mode)) RaiseError(kPathFileAccessError);

  file.status = RoundFileStatus::kDamaged;
  if (static_cast<uint64_t>(st.st_size) > kHeaderSize + 8 * kMaxKeys + kSumSize) {
    file.problem = "it is far too long";
    return file;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  bytes.resize(ReadAllAt(fd, bytes.data(), bytes.size(), 0));
  if (DecodeRound(bytes, file.round, file.problem)) {
    file.status = RoundFileStatus::kRead;
  }
  return file;
}

void WriteRoundFile(const Round& round) {
  // A link from QUIZDAY.RND to another file of the program would have that
  // file replaced by the round.
  struct stat self {};
  if (stat(kRoundFileName, &self) == 0) {
    for (const char* other : {kQuestionFileName, kSequenceFileName,
                              kQuestionBulletinName, kAnswerBulletinName}) {
      struct stat st {};
      if (stat(other, &st) == 0 && SameFile(self, st)) {
        RaiseError(kPathFileAccessError);
      }
    }
  }
  ReplaceFileContent(kRoundFileName, EncodeRound(round));
}

AskedKeys::AskedKeys(const std::vector<uint64_t>& ascending) : keys_(ascending) {
  while ((kKeysPerBucket << (bits_ + 1)) <= keys_.size()) ++bits_;
  const size_t buckets = size_t{1} << bits_;
  starts_.resize(buckets + 1);
  size_t at = 0;
  for (size_t bucket = 0; bucket < buckets; ++bucket) {
    while (at < keys_.size() && Bucket(keys_[at]) < bucket) ++at;
    starts_[bucket] = static_cast<uint32_t>(at);
  }
  starts_[buckets] = static_cast<uint32_t>(keys_.size());
}

bool AskedKeys::Contains(uint64_t key) const {
  const size_t bucket = Bucket(key);
  const size_t from = starts_[bucket];
  const size_t to = starts_[bucket + 1];
  const uint64_t* keys = keys_.data();
  if (to - from <= kWindow && from + kWindow <= keys_.size()) {
    // Keys past the bucket's end are greater than any key in it: comparing
    // them too is harmless and spares a branch per key.
    bool found = false;
    for (size_t i = 0; i < kWindow; ++i) found |= keys[from + i] == key;
    return found;
  }
  return std::binary_search(keys + from, keys + to, key);
}

void ScanQuestions(int fd, int64_t whole_records,
                   const std::function<void(std::span<const KeyedRecord>)>& visit) {
  std::vector<char> block(static_cast<size_t>(kScanRecords) * kRecordSize);
  std::vector<KeyedRecord> records(static_cast<size_t>(kScanRecords));
  for (int64_t first = 0; first < whole_records; first += kScanRecords) {
    const int64_t want = std::min(kScanRecords, whole_records - first);
    const size_t got = ReadAllAt(fd, block.data(),
                                 static_cast<size_t>(want) * kRecordSize,
                                 first * kRecordSize);
    // A file cut short meanwhile ends the scan at its last whole record.
    const int64_t count = static_cast<int64_t>(got / kRecordSize);
    size_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
      const char* bytes = block.data() + i * kRecordSize;
      // Written in every case and kept only for a record not deleted, so
      // that a deleted record costs no mispredicted branch.
      records[kept] = {QuestionKey(bytes), first + i + 1, bytes};
      kept += bytes[0] != ' ';
    }
    visit(std::span<const KeyedRecord>(records.data(), kept));
    if (count < want) return;
  }
}

}  // namespace quizday
