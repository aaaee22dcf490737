#include "round/round_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "console/errors.h"
#include "fs/disk.h"
#include "fs/replace_file.h"
#include "fs/whole_io.h"
#include "keys/vector_unit.h"

namespace quizday {
namespace {

constexpr char kMagic[] = "QUIZDAY ROUND 2\n";
// Layout 1: no shown mark.
constexpr char kMagicWithoutMark[] = "QUIZDAY ROUND 1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
// The bytes under the check sum: the magic, the number, n and the last key.
constexpr size_t kSummedSize = kMagicSize + 4 + 4 + 8;
constexpr size_t kMarkOffset = kSummedSize;
constexpr size_t kHeaderSize = kSummedSize + 8;
constexpr size_t kSumSize = 8;
static_assert(kHeaderSize == kRoundListOffset);
// Far more keys than a question file can hold records; a longer file is
// damaged, not something to read into memory.
constexpr uint64_t kMaxKeys = uint64_t{1} << 28;

uint64_t Get(const char* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

void Put(char* bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
}

// Keys go to and from the file as little-endian words, copied whole: a
// million of them are read and written by every run late in a round.
uint64_t LittleEndian(uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(value);
#else
  return value;
#endif
}

// The keys as the file holds them: their own bytes on a little-endian
// machine, else turned into `scratch`.
std::string_view KeyBytes(const std::vector<uint64_t>& keys, std::string& scratch) {
  const size_t size = 8 * keys.size();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  scratch.resize(size);
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint64_t word = LittleEndian(keys[i]);
    std::memcpy(scratch.data() + 8 * i, &word, sizeof word);
  }
  return scratch;
#else
  (void)scratch;
  return {reinterpret_cast<const char*>(keys.data()), size};
#endif
}

std::string Header(uint32_t number, size_t count, uint64_t last_key,
                   uint64_t shown_mark) {
  std::string header(kMagic, kMagicSize);
  header.resize(kHeaderSize);
  Put(header.data() + 16, number, 4);
  Put(header.data() + 20, count, 4);
  Put(header.data() + 24, last_key, 8);
  Put(header.data() + kMarkOffset, shown_mark, 8);
  return header;
}

uint64_t CheckSum(const char* header, uint64_t keys_hash) {
  return Hash64(header, kSummedSize, keys_hash);
}

// Whether a file of `size` bytes beginning with `header` can hold a round;
// its count of keys and where they begin, by its layout.
bool CheckSize(std::string_view header, uint64_t size, uint64_t& count,
               size_t& list_offset, std::string& problem) {
  const std::string_view magic = header.substr(0, std::min(header.size(), kMagicSize));
  if (magic == std::string_view(kMagic, kMagicSize)) {
    list_offset = kHeaderSize;
  } else if (magic == std::string_view(kMagicWithoutMark, kMagicSize)) {
    list_offset = kSummedSize;
  } else {
    problem = "it does not begin with \"QUIZDAY ROUND 2\"";
    return false;
  }
  if (size < list_offset + kSumSize || header.size() < list_offset) {
    problem = "it is cut short";
    return false;
  }
  if (size > list_offset + 8 * kMaxKeys + kSumSize) {
    problem = "it is far too long";
    return false;
  }
  count = Get(header.data() + 20, 4);
  if (size != list_offset + 8 * count + kSumSize) {
    problem = "its length does not match its count of questions";
    return false;
  }
  return true;
}

// What a run could have written: keys in ascending order, a round from 1,
// and the last question asked not among the others.
bool CheckOrder(bool ascending, bool last_listed, const Round& round,
                std::string& problem) {
  if (!ascending) {
    problem = "its questions are out of order";
    return false;
  }
  if (round.number == 0 || last_listed) {
    problem = "its round is not one a run could have written";
    return false;
  }
  return true;
}

// The numbers of a header of the layout whose list begins at list_offset.
void ReadHeader(const char* header, size_t list_offset, Round& round) {
  round.number = static_cast<uint32_t>(Get(header + 16, 4));
  round.last_key = Get(header + 24, 8);
  round.shown_mark = list_offset == kHeaderSize ? Get(header + kMarkOffset, 8) : 0;
}

// How `count` keys in the machine's order stand: whether each is above the
// one before, and whether `last_key` is among them. Without a branch a key,
// and compiled for AVX2 too, taken where the processor has it: a run late in
// a long round checks every key of its list, ten million on a large file.
struct KeyOrder {
  bool ascending;
  bool last_listed;
};

__attribute__((always_inline)) inline KeyOrder KeyOrderOf(const uint64_t* keys,
                                                          size_t count, uint64_t last_key) {
  uint64_t descents = 0;
  uint64_t hits = count > 0 && keys[0] == last_key;
  for (size_t i = 1; i < count; ++i) {
    descents |= keys[i] <= keys[i - 1];
    hits |= keys[i] == last_key;
  }
  return {descents == 0, hits != 0};
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) KeyOrder KeyOrderAvx2(const uint64_t* keys, size_t count,
                                                      uint64_t last_key) {
  return KeyOrderOf(keys, count, last_key);
}
#endif

KeyOrder CheckKeyOrder(const uint64_t* keys, size_t count, uint64_t last_key) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasVectorUnit(VectorUnit::kAvx2)) return KeyOrderAvx2(keys, count, last_key);
#endif
  return KeyOrderOf(keys, count, last_key);
}

// The rest of the header, and whether the round it and the keys (still as
// read) make is one a run could have written.
bool CheckRound(const char* header, size_t list_offset, Round& round,
                std::string& problem) {
  ReadHeader(header, list_offset, round);
  for (uint64_t& key : round.listed) key = LittleEndian(key);
  const KeyOrder order = CheckKeyOrder(round.listed.data(), round.listed.size(), round.last_key);
  return CheckOrder(order.ascending, order.last_listed, round, problem);
}

// Asks for large pages for memory not yet touched: every record's look-up
// lands somewhere in a million keys, and with small pages nearly each one
// would also miss the processor's table of pages.
void AdviseLargePages(const void* data, size_t bytes) {
  constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (start + bytes) & ~(kLargePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

std::string EncodeRound(const Round& round) {
  std::string scratch;
  const std::string_view keys = KeyBytes(round.listed, scratch);
  std::string bytes =
      Header(round.number, round.listed.size(), round.last_key, round.shown_mark);
  bytes += keys;
  char sum[kSumSize];
  Put(sum, CheckSum(bytes.data(), Hash64(keys.data(), keys.size())), 8);
  bytes.append(sum, kSumSize);
  return bytes;
}

bool DecodeRound(std::string_view bytes, Round& round, std::string& problem) {
  uint64_t count = 0;
  size_t offset = 0;
  if (!CheckSize(bytes.substr(0, std::min(bytes.size(), kHeaderSize)),
                 bytes.size(), count, offset, problem)) {
    return false;
  }
  const size_t keys_size = 8 * count;
  if (Get(bytes.data() + offset + keys_size, 8) !=
      CheckSum(bytes.data(), Hash64(bytes.data() + offset, keys_size))) {
    problem = "its check sum does not match";
    return false;
  }
  Round read;
  read.listed.resize(count);
  if (keys_size > 0) {
    std::memcpy(read.listed.data(), bytes.data() + offset, keys_size);
  }
  if (!CheckRound(bytes.data(), offset, read, problem)) return false;
  round = std::move(read);
  return true;
}

namespace {

// Keys read or copied at a time when the list stays in its file.
constexpr size_t kPieceKeys = 8192;

// Checks a list left in its file piece by piece, as CheckRound checks one
// in memory, with the check sum.
bool CheckListOnDisk(int fd, const char* header, size_t list_offset, uint64_t count,
                     Round& round, std::string& problem) {
  ReadHeader(header, list_offset, round);
  std::vector<uint64_t> piece(kPieceKeys);
  Hash64Stream keys_hash;
  bool ascending = true;
  bool last_listed = false;
  uint64_t before = 0;
  for (uint64_t first = 0; first < count;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceKeys, count - first));
    const size_t bytes = 8 * want;
    if (ReadAllAt(fd, reinterpret_cast<char*>(piece.data()), bytes,
                  static_cast<int64_t>(list_offset + 8 * first)) != bytes) {
      problem = "it is cut short";
      return false;
    }
    keys_hash.Update(reinterpret_cast<const char*>(piece.data()), bytes);
    for (size_t i = 0; i < want; ++i) piece[i] = LittleEndian(piece[i]);
    const KeyOrder order = CheckKeyOrder(piece.data(), want, round.last_key);
    ascending &= order.ascending && (first == 0 || piece[0] > before);
    last_listed |= order.last_listed;
    before = piece[want - 1];
    first += want;
  }
  char sum[kSumSize];
  if (ReadAllAt(fd, sum, kSumSize, static_cast<int64_t>(list_offset + 8 * count)) !=
      kSumSize) {
    problem = "it is cut short";
    return false;
  }
  if (Get(sum, 8) != CheckSum(header, keys_hash.Final())) {
    problem = "its check sum does not match";
    return false;
  }
  return CheckOrder(ascending, last_listed, round, problem);
}

}  // namespace

size_t ReadListedKeys(int fd, int64_t offset, uint64_t* keys, size_t count,
                      uint64_t first) {
  const size_t got = ReadAllAt(fd, reinterpret_cast<char*>(keys), 8 * count,
                               offset + static_cast<int64_t>(8 * first)) /
                     8;
  for (size_t i = 0; i < got; ++i) keys[i] = LittleEndian(keys[i]);
  return got;
}

RoundFile ReadRoundFile(uint64_t max_listed, bool check_list_later) {
  RoundFile file;
  const int fd = OpenName(kRoundFileName, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return file;  // kMissing
    throw QuizdayError(ErrorNumberFromErrno(errno), kRoundFileName);
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) RaiseErrno(errno);
  // A folder, a pipe or a device in its place is not replaced by a run.
  if (!S_ISREG(st.st_mode)) RaiseError(kPathFileAccessError);

  file.status = RoundFileStatus::kDamaged;
  char header[kHeaderSize];
  const size_t header_read = ReadAllAt(fd, header, kHeaderSize, 0);
  uint64_t count = 0;
  size_t offset = 0;
  if (!CheckSize(std::string_view(header, header_read),
                 static_cast<uint64_t>(st.st_size), count, offset, file.problem)) {
    return file;
  }
  if (count > max_listed) {
    if (check_list_later) {
      ReadHeader(header, offset, file.round);
      file.list_checked = false;
      file.header.assign(header, offset == kHeaderSize ? kHeaderSize : kSummedSize);
    } else if (!CheckListOnDisk(fd, header, offset, count, file.round, file.problem)) {
      return file;
    }
    file.status = RoundFileStatus::kRead;
    file.list_count = count;
    file.list_offset = static_cast<int64_t>(offset);
    file.list_file = UniqueFd(fd);
    closer.fd = -1;
    return file;
  }
  // The keys straight into place, with room for the one a run adds.
  Round& round = file.round;
  round.listed.reserve(count + 1);
  AdviseLargePages(round.listed.data(), 8 * (count + 1));
  round.listed.resize(count);
  char* keys = reinterpret_cast<char*>(round.listed.data());
  const size_t keys_size = 8 * count;
  char sum[kSumSize];
  if (ReadAllAt(fd, keys, keys_size, static_cast<int64_t>(offset)) != keys_size ||
      ReadAllAt(fd, sum, kSumSize, static_cast<int64_t>(offset + keys_size)) !=
          kSumSize) {
    file.problem = "it is cut short";
    return file;
  }
  if (Get(sum, 8) != CheckSum(header, Hash64(keys, keys_size))) {
    file.problem = "its check sum does not match";
    return file;
  }
  if (CheckRound(header, offset, round, file.problem)) {
    file.status = RoundFileStatus::kRead;
  }
  return file;
}

bool CheckListedKeys(const RoundFile& file, std::string& problem) {
  Round round;
  return CheckListOnDisk(file.list_file.get(), file.header.data(),
                         static_cast<size_t>(file.list_offset), file.list_count, round, problem);
}

namespace {

// Checked before the replacement is made: a QUIZDAY.RND that is another name
// of QUIZDAY.SEQ or a bulletin would have that file replaced by the round.
const char* CheckedRoundFileName() {
  struct stat self {};
  if (stat(kRoundFileName, &self) == 0) {
    for (const char* other :
         {kSequenceFileName, kQuestionBulletinName, kAnswerBulletinName}) {
      struct stat st {};
      if (stat(other, &st) == 0 && SameFile(self, st)) {
        RaiseError(kPathFileAccessError);
      }
    }
  }
  return kRoundFileName;
}

}  // namespace

NextRoundFile::NextRoundFile(Round round, bool has_last, const HeldFiles* open_files)
    : number_(round.number),
      listed_(std::move(round.listed)),
      replacement_(CheckedRoundFileName(), open_files) {
  if (has_last) {
    listed_.insert(std::lower_bound(listed_.begin(), listed_.end(), round.last_key),
                   round.last_key);
  }
  list_count_ = listed_.size();
  std::string scratch;
  const std::string_view keys = KeyBytes(listed_, scratch);
  keys_hash_ = Hash64(keys.data(), keys.size());
  replacement_.WriteAt(keys.data(), keys.size(), kHeaderSize);
  // The disk takes the list while the question file is read.
  replacement_.HandToDisk();
}

NextRoundFile::NextRoundFile(const RoundFile& read, bool has_last,
                             const HeldFiles* open_files, bool copy_now)
    : number_(read.round.number),
      has_last_(has_last),
      list_count_(read.list_count + (has_last ? 1 : 0)),
      replacement_(CheckedRoundFileName(), open_files) {
  if (copy_now) CopyList(read);
}

void NextRoundFile::CopyList(const RoundFile& read) {
  // The old list through one piece at a time, the last key put in its
  // place on the way.
  const uint64_t last = read.round.last_key;
  bool last_in = !has_last_;
  std::vector<uint64_t> in(kPieceKeys);
  std::vector<uint64_t> out;
  out.reserve(kPieceKeys + 1);
  Hash64Stream keys_hash;
  int64_t at = kHeaderSize;
  auto write = [&] {
    for (uint64_t& key : out) key = LittleEndian(key);
    const char* bytes = reinterpret_cast<const char*>(out.data());
    keys_hash.Update(bytes, 8 * out.size());
    replacement_.WriteAt(bytes, 8 * out.size(), at);
    at += static_cast<int64_t>(8 * out.size());
    out.clear();
  };
  for (uint64_t first = 0; first < read.list_count;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kPieceKeys, read.list_count - first));
    if (ReadListedKeys(read.list_file.get(), read.list_offset, in.data(), want,
                       first) != want) {
      RaiseError(kPathFileAccessError);  // cut short since it was checked
    }
    for (size_t i = 0; i < want; ++i) {
      if (!last_in && last < in[i]) {
        out.push_back(last);
        last_in = true;
      }
      out.push_back(in[i]);
    }
    first += want;
    write();
  }
  if (!last_in) out.push_back(last);
  write();
  keys_hash_ = keys_hash.Final();
  replacement_.HandToDisk();
}

void NextRoundFile::Commit(uint64_t key, uint64_t shown_mark) {
  Finish(number_, key, shown_mark);
}

void NextRoundFile::CommitNewRound(uint32_t number, uint64_t key, uint64_t shown_mark) {
  listed_.clear();
  list_count_ = 0;
  keys_hash_ = Hash64("", 0);
  if (Disk().ftruncate(replacement_.descriptor(), kHeaderSize) != 0) {
    RaiseErrno(errno);
  }
  Finish(number, key, shown_mark);
}

void NextRoundFile::Finish(uint32_t number, uint64_t key, uint64_t shown_mark) {
  const std::string header = Header(number, list_count_, key, shown_mark);
  char sum[kSumSize];
  Put(sum, CheckSum(header.data(), keys_hash_), 8);
  replacement_.WriteAt(header.data(), header.size(), 0);
  replacement_.WriteAt(sum, kSumSize,
                       static_cast<int64_t>(kHeaderSize + 8 * list_count_));
  replacement_.Finish();
  // Kept for MarkShown; without it the mark stays for the next run to read.
  if (shown_mark != 0) {
    renamed_file_ = UniqueFd(fcntl(replacement_.descriptor(), F_DUPFD_CLOEXEC, 0));
  }
  replacement_.Commit();
}

void NextRoundFile::MarkShown() noexcept {
  const char zeros[8] = {};
  const int fd = renamed_file_.get();
  if (fd >= 0 && Disk().pwrite(fd, zeros, sizeof zeros, kMarkOffset) == sizeof zeros) {
    Disk().fdatasync(fd);
  }
  renamed_file_ = UniqueFd();
}

uint64_t ShownMark(std::string_view question_bulletin) {
  return Hash64(question_bulletin.data(), question_bulletin.size()) | 1;
}

bool LastQuestionShown(const Round& round) {
  if (round.shown_mark == 0) return true;
  // A bulletin is a few lines; one far longer is not the one marked.
  constexpr size_t kLongestBulletin = 1 << 20;
  const UniqueFd fd(OpenName(kQuestionBulletinName, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kLongestBulletin) {
    return false;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  bytes.resize(ReadAllAt(fd.get(), bytes.data(), bytes.size(), 0));
  return ShownMark(bytes) == round.shown_mark;
}

}  // namespace quizday
