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
#include "fs/protected_links.h"
#include "fs/replace_file.h"
#include "fs/whole_io.h"
#include "keys/vector_unit.h"

namespace quizday {
namespace {

constexpr char kMagic[] = "QUIZDAY ROUND 3\n";
// Layout 2: the check sum after the keys, nothing appended.
constexpr char kMagicTwo[] = "QUIZDAY ROUND 2\n";
// Layout 1: no shown mark either.
constexpr char kMagicOne[] = "QUIZDAY ROUND 1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
// The magic, the number, n and the last key: under the check sum in every
// layout.
constexpr size_t kFrontSize = kMagicSize + 4 + 4 + 8;
constexpr size_t kMarkOffset = kFrontSize;
constexpr size_t kAppendedOffset = kMarkOffset + 8;
constexpr size_t kSeenOffset = kAppendedOffset + 4;
constexpr size_t kSumOffset = kSeenOffset + 4;
constexpr size_t kSumSize = 8;
constexpr size_t kHeaderSize = kSumOffset + kSumSize;
static_assert(kHeaderSize == kRoundListOffset);
// Layouts 1 and 2: the list after the front (and the mark), the check sum
// after the list.
constexpr size_t kLayoutTwoListOffset = kFrontSize + 8;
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
// million of them are read by every run late in a round.
uint64_t LittleEndian(uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(value);
#else
  return value;
#endif
}

// The keys as the file holds them: their own bytes on a little-endian
// machine, else turned into `scratch`.
std::string_view KeyBytes(std::span<const uint64_t> keys, std::string& scratch) {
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

uint64_t KeysSum(std::span<const uint64_t> keys) {
  uint64_t sum = 0;
  for (const uint64_t key : keys) sum += KeySetTerm(key);
  return sum;
}

uint64_t CheckSum(const char* header, uint64_t keys_sum) {
  char summed[kFrontSize + 8];
  std::memcpy(summed, header, kFrontSize);
  std::memcpy(summed + kFrontSize, header + kAppendedOffset, 8);
  return Hash64(summed, sizeof summed, keys_sum);
}

// Layouts 1 and 2.
uint64_t OldCheckSum(const char* header, uint64_t keys_hash) {
  return Hash64(header, kFrontSize, keys_hash);
}

std::string Header(uint32_t number, uint64_t ordered, uint64_t last_key,
                   uint64_t shown_mark, uint64_t appended, uint32_t records_seen,
                   uint64_t keys_sum) {
  std::string header(kMagic, kMagicSize);
  header.resize(kHeaderSize);
  Put(header.data() + 16, number, 4);
  Put(header.data() + 20, ordered, 4);
  Put(header.data() + 24, last_key, 8);
  Put(header.data() + kMarkOffset, shown_mark, 8);
  Put(header.data() + kAppendedOffset, appended, 4);
  Put(header.data() + kSeenOffset, records_seen, 4);
  Put(header.data() + kSumOffset, CheckSum(header.data(), keys_sum), 8);
  return header;
}

// What the header of a file tells of it.
struct Shape {
  int layout = 0;
  size_t list_offset = 0;
  uint64_t ordered = 0;   // keys in order
  uint64_t appended = 0;  // keys after them (layout 3)
};

// Whether a file of `size` bytes beginning with `header` can hold a round,
// and its shape.
bool CheckSize(std::string_view header, uint64_t size, Shape& shape, std::string& problem) {
  const std::string_view magic = header.substr(0, std::min(header.size(), kMagicSize));
  if (magic == std::string_view(kMagic, kMagicSize)) {
    shape = {3, kHeaderSize};
  } else if (magic == std::string_view(kMagicTwo, kMagicSize)) {
    shape = {2, kLayoutTwoListOffset};
  } else if (magic == std::string_view(kMagicOne, kMagicSize)) {
    shape = {1, kFrontSize};
  } else {
    problem = "it does not begin with \"QUIZDAY ROUND 3\"";
    return false;
  }
  const size_t sum_after = shape.layout == 3 ? 0 : kSumSize;
  if (size < shape.list_offset + sum_after || header.size() < shape.list_offset) {
    problem = "it is cut short";
    return false;
  }
  shape.ordered = Get(header.data() + 20, 4);
  if (shape.layout == 3) {
    shape.appended = Get(header.data() + kAppendedOffset, 4);
    if (shape.appended > kMostAppended) {
      problem = "its round is not one a run could have written";
      return false;
    }
    if (size < shape.list_offset + 8 * (shape.ordered + shape.appended)) {
      problem = "it is cut short";
      return false;
    }
    return true;
  }
  if (size > shape.list_offset + 8 * kMaxKeys + kSumSize) {
    problem = "it is far too long";
    return false;
  }
  if (size != shape.list_offset + 8 * shape.ordered + kSumSize) {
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

// The numbers of a header.
void ReadHeader(const char* header, const Shape& shape, Round& round) {
  round.number = static_cast<uint32_t>(Get(header + 16, 4));
  round.last_key = Get(header + 24, 8);
  round.shown_mark = shape.layout >= 2 ? Get(header + kMarkOffset, 8) : 0;
  round.records_seen =
      shape.layout == 3 ? static_cast<uint32_t>(Get(header + kSeenOffset, 4)) : 0;
}

// The appended keys, read in the machine's order and sorted: whether none is
// there twice or is the last key.
bool CheckAppended(std::vector<uint64_t>& appended, const Round& round,
                   std::string& problem) {
  std::sort(appended.begin(), appended.end());
  const bool twice = std::adjacent_find(appended.begin(), appended.end()) != appended.end();
  const bool last = std::binary_search(appended.begin(), appended.end(), round.last_key);
  if (twice || last) {
    problem = "its round is not one a run could have written";
    return false;
  }
  return true;
}

// Whether any of the ascending `keys` is one of the ascending `appended`
// from `at` on, which is moved past those below the last of them.
bool AnyAppended(const uint64_t* keys, size_t count, const std::vector<uint64_t>& appended,
                 size_t& at) {
  bool any = false;
  for (size_t i = 0; i < count && at < appended.size(); ++i) {
    while (at < appended.size() && appended[at] < keys[i]) ++at;
    any |= at < appended.size() && appended[at] == keys[i];
  }
  return any;
}

// How `count` keys in the machine's order stand: whether each is above the
// one before, whether `last_key` is among them, and the sum of their
// KeySetTerm. Without a branch a key, and compiled for AVX2 too, taken where
// the processor has it: a run late in a long round checks every key of its
// list, ten million on a large file.
struct KeyOrder {
  bool ascending;
  bool last_listed;
  uint64_t sum;
};

__attribute__((always_inline)) inline KeyOrder KeyOrderOf(const uint64_t* keys,
                                                          size_t count, uint64_t last_key) {
  if (count == 0) return {true, false, 0};
  uint64_t descents = 0;
  uint64_t hits = keys[0] == last_key;
  uint64_t sum = KeySetTerm(keys[0]);
  for (size_t i = 1; i < count; ++i) {
    descents |= keys[i] <= keys[i - 1];
    hits |= keys[i] == last_key;
    sum += KeySetTerm(keys[i]);
  }
  return {descents == 0, hits != 0, sum};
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

// The round of a header and of its keys held, still as read: `ordered` then
// `appended` (layout 3), or, for the older layouts, `ordered` with the
// check sum `old_sum` that followed them. Checked whole, with the appended
// keys put among the others in round.listed and the sum of their
// KeySetTerm in keys_sum.
bool CheckHeld(const char* header, const Shape& shape, uint64_t old_sum,
               std::vector<uint64_t>& ordered, std::vector<uint64_t> appended, Round& round,
               uint64_t& keys_sum, std::string& problem) {
  if (shape.layout != 3 &&
      old_sum != OldCheckSum(header, Hash64(reinterpret_cast<const char*>(ordered.data()),
                                            8 * ordered.size()))) {
    problem = "its check sum does not match";
    return false;
  }
  for (uint64_t& key : ordered) key = LittleEndian(key);
  for (uint64_t& key : appended) key = LittleEndian(key);
  ReadHeader(header, shape, round);
  const KeyOrder order = CheckKeyOrder(ordered.data(), ordered.size(), round.last_key);
  keys_sum = order.sum + KeysSum(appended);
  if (shape.layout == 3 && Get(header + kSumOffset, 8) != CheckSum(header, keys_sum)) {
    problem = "its check sum does not match";
    return false;
  }
  if (!CheckOrder(order.ascending, order.last_listed, round, problem) ||
      !CheckAppended(appended, round, problem)) {
    return false;
  }
  size_t at = 0;
  if (AnyAppended(ordered.data(), ordered.size(), appended, at)) {
    problem = "its round is not one a run could have written";
    return false;
  }
  const auto middle = static_cast<std::ptrdiff_t>(ordered.size());
  ordered.insert(ordered.end(), appended.begin(), appended.end());
  std::inplace_merge(ordered.begin(), ordered.begin() + middle, ordered.end());
  round.listed = std::move(ordered);
  return true;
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

std::string EncodeRound(const Round& round, std::span<const uint64_t> appended) {
  std::string scratch;
  std::string bytes = Header(round.number, round.listed.size(), round.last_key,
                             round.shown_mark, appended.size(), round.records_seen,
                             KeysSum(round.listed) + KeysSum(appended));
  bytes += KeyBytes(round.listed, scratch);
  bytes += KeyBytes(appended, scratch);
  return bytes;
}

namespace {

// The keys of a shape from the bytes of a file, as stored.
std::vector<uint64_t> StoredKeys(std::string_view bytes, size_t offset, uint64_t count) {
  std::vector<uint64_t> keys(count);
  if (count > 0) std::memcpy(keys.data(), bytes.data() + offset, 8 * count);
  return keys;
}

}  // namespace

bool DecodeRound(std::string_view bytes, Round& round, std::string& problem) {
  Shape shape;
  if (!CheckSize(bytes.substr(0, std::min(bytes.size(), kHeaderSize)), bytes.size(), shape,
                 problem)) {
    return false;
  }
  std::vector<uint64_t> ordered = StoredKeys(bytes, shape.list_offset, shape.ordered);
  const size_t after = shape.list_offset + 8 * shape.ordered;
  const std::vector<uint64_t> appended = StoredKeys(bytes, after, shape.appended);
  const uint64_t old_sum = shape.layout == 3 ? 0 : Get(bytes.data() + after, 8);
  Round read;
  uint64_t keys_sum = 0;
  if (!CheckHeld(bytes.data(), shape, old_sum, ordered, appended, read, keys_sum, problem)) {
    return false;
  }
  round = std::move(read);
  return true;
}

namespace {

// Keys read or copied at a time when the list stays in its file.
constexpr size_t kPieceKeys = 8192;

// Checks a list left in its file piece by piece, as CheckHeld checks one in
// memory, with the check sum and the appended keys (already checked among
// themselves); the sum of the KeySetTerm of all its keys in keys_sum.
bool CheckListOnDisk(int fd, const char* header, const Shape& shape,
                     const std::vector<uint64_t>& appended, Round& round, uint64_t& keys_sum,
                     std::string& problem) {
  ReadHeader(header, shape, round);
  std::vector<uint64_t> piece(kPieceKeys);
  Hash64Stream keys_hash;
  bool ascending = true;
  bool last_listed = false;
  bool appended_listed = false;
  size_t appended_at = 0;
  uint64_t sum = KeysSum(appended);
  uint64_t before = 0;
  for (uint64_t first = 0; first < shape.ordered;) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kPieceKeys, shape.ordered - first));
    const size_t bytes = 8 * want;
    if (ReadAllAt(fd, reinterpret_cast<char*>(piece.data()), bytes,
                  static_cast<int64_t>(shape.list_offset + 8 * first)) != bytes) {
      problem = "it is cut short";
      return false;
    }
    if (shape.layout != 3) keys_hash.Update(reinterpret_cast<const char*>(piece.data()), bytes);
    for (size_t i = 0; i < want; ++i) piece[i] = LittleEndian(piece[i]);
    const KeyOrder order = CheckKeyOrder(piece.data(), want, round.last_key);
    ascending &= order.ascending && (first == 0 || piece[0] > before);
    last_listed |= order.last_listed;
    sum += order.sum;
    appended_listed |= AnyAppended(piece.data(), want, appended, appended_at);
    before = piece[want - 1];
    first += want;
  }
  if (shape.layout == 3) {
    if (Get(header + kSumOffset, 8) != CheckSum(header, sum)) {
      problem = "its check sum does not match";
      return false;
    }
  } else {
    char old_sum[kSumSize];
    if (ReadAllAt(fd, old_sum, kSumSize,
                  static_cast<int64_t>(shape.list_offset + 8 * shape.ordered)) != kSumSize) {
      problem = "it is cut short";
      return false;
    }
    if (Get(old_sum, 8) != OldCheckSum(header, keys_hash.Final())) {
      problem = "its check sum does not match";
      return false;
    }
  }
  if (!CheckOrder(ascending, last_listed, round, problem)) return false;
  if (appended_listed) {
    problem = "its round is not one a run could have written";
    return false;
  }
  keys_sum = sum;
  return true;
}

// The shape of a file whose list was left in it.
Shape ShapeOf(const RoundFile& file) {
  return {file.layout, static_cast<size_t>(file.list_offset), file.ordered_count,
          file.appended_count};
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
  file.device = st.st_dev;
  file.inode = st.st_ino;

  file.status = RoundFileStatus::kDamaged;
  char header[kHeaderSize];
  const size_t header_read = ReadAllAt(fd, header, kHeaderSize, 0);
  Shape shape;
  if (!CheckSize(std::string_view(header, header_read), static_cast<uint64_t>(st.st_size),
                 shape, file.problem)) {
    return file;
  }
  file.layout = shape.layout;
  file.ordered_count = shape.ordered;
  file.appended_count = shape.appended;
  const size_t after = shape.list_offset + 8 * shape.ordered;
  std::vector<uint64_t> appended(shape.appended);
  if (ReadAllAt(fd, reinterpret_cast<char*>(appended.data()), 8 * appended.size(),
                static_cast<int64_t>(after)) != 8 * appended.size()) {
    file.problem = "it is cut short";
    return file;
  }
  if (shape.ordered > max_listed) {
    for (uint64_t& key : appended) key = LittleEndian(key);
    ReadHeader(header, shape, file.round);
    if (!CheckAppended(appended, file.round, file.problem)) return file;
    file.appended = std::move(appended);
    if (check_list_later) {
      file.list_checked = false;
      file.header.assign(header, shape.list_offset);
    } else if (!CheckListOnDisk(fd, header, shape, file.appended, file.round, file.keys_sum,
                                file.problem)) {
      return file;
    }
    file.status = RoundFileStatus::kRead;
    file.list_count = shape.ordered;
    file.list_offset = static_cast<int64_t>(shape.list_offset);
    file.list_file = UniqueFd(fd);
    closer.fd = -1;
    return file;
  }
  // The keys straight into place, with room for those appended and the one
  // a run adds.
  std::vector<uint64_t> ordered;
  ordered.reserve(shape.ordered + shape.appended + 1);
  AdviseLargePages(ordered.data(), 8 * (shape.ordered + shape.appended + 1));
  ordered.resize(shape.ordered);
  const size_t keys_size = 8 * shape.ordered;
  char old_sum[kSumSize] = {};
  if (ReadAllAt(fd, reinterpret_cast<char*>(ordered.data()), keys_size,
                static_cast<int64_t>(shape.list_offset)) != keys_size ||
      (shape.layout != 3 &&
       ReadAllAt(fd, old_sum, kSumSize, static_cast<int64_t>(after)) != kSumSize)) {
    file.problem = "it is cut short";
    return file;
  }
  if (CheckHeld(header, shape, Get(old_sum, 8), ordered, std::move(appended), file.round,
                file.keys_sum, file.problem)) {
    file.status = RoundFileStatus::kRead;
  }
  return file;
}

bool CheckListedKeys(RoundFile& file, std::string& problem) {
  Round round;
  return CheckListOnDisk(file.list_file.get(), file.header.data(), ShapeOf(file),
                         file.appended, round, file.keys_sum, problem);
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

NextRoundFile::NextRoundFile(Round round, bool has_last, const HeldFiles* open_files,
                             const RoundFile* read)
    : number_(round.number),
      has_last_(has_last),
      last_key_(round.last_key),
      records_seen_(round.records_seen),
      listed_(std::move(round.listed)),
      replacement_(CheckedRoundFileName(), open_files) {
  if (has_last) {
    listed_.insert(std::lower_bound(listed_.begin(), listed_.end(), round.last_key),
                   round.last_key);
  }
  if (read != nullptr) OpenForAppend(*read);
  if (appends()) return;
  list_count_ = listed_.size();
  std::string scratch;
  const std::string_view keys = KeyBytes(listed_, scratch);
  keys_sum_ = KeysSum(listed_);
  replacement_.WriteAt(keys.data(), keys.size(), kHeaderSize);
  // The disk takes the list while the question file is read.
  replacement_.HandToDisk();
}

NextRoundFile::NextRoundFile(const RoundFile& read, bool has_last,
                             const HeldFiles* open_files, bool copy_now)
    : number_(read.round.number),
      has_last_(has_last),
      last_key_(read.round.last_key),
      records_seen_(read.round.records_seen),
      appended_(read.appended),
      list_count_(read.list_count + read.appended.size() + (has_last ? 1 : 0)),
      replacement_(CheckedRoundFileName(), open_files) {
  OpenForAppend(read);
  if (copy_now) CopyList(read);
}

void NextRoundFile::OpenForAppend(const RoundFile& read) {
  if (read.status != RoundFileStatus::kRead || read.layout != 3 ||
      read.appended_count + (has_last_ ? 1 : 0) > kMostAppended) {
    return;
  }
  // The file read, and no other name of it: a second name would see the
  // round change under it (a board's QUIZDAY.RND linked by hand to a file
  // of its own is replaced, as every other file is).
  UniqueFd fd(OpenUnderLinkRules(kRoundFileName, O_RDWR | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || st.st_dev != read.device || st.st_ino != read.inode) {
    return;
  }
  append_file_ = std::move(fd);
  ordered_count_ = read.ordered_count;
  appended_count_ = read.appended_count;
  keys_sum_ = read.keys_sum;
}

void NextRoundFile::CopyList(const RoundFile& read) {
  if (appends()) {
    keys_sum_ = read.keys_sum;  // known now that the list is checked
    return;
  }
  // The old list through one piece at a time, the appended keys and the
  // last key put in their places on the way.
  std::vector<uint64_t> extra = appended_;
  if (has_last_) {
    extra.insert(std::lower_bound(extra.begin(), extra.end(), last_key_), last_key_);
  }
  size_t extra_at = 0;
  std::vector<uint64_t> in(kPieceKeys);
  std::vector<uint64_t> out;
  out.reserve(kPieceKeys + extra.size());
  uint64_t sum = 0;
  int64_t at = kHeaderSize;
  auto write = [&] {
    sum += KeysSum(out);
    for (uint64_t& key : out) key = LittleEndian(key);
    replacement_.WriteAt(reinterpret_cast<const char*>(out.data()), 8 * out.size(), at);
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
      while (extra_at < extra.size() && extra[extra_at] < in[i]) {
        out.push_back(extra[extra_at++]);
      }
      out.push_back(in[i]);
    }
    first += want;
    write();
  }
  out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(extra_at), extra.end());
  write();
  keys_sum_ = sum;
  replacement_.HandToDisk();
}

void NextRoundFile::Commit(uint64_t key, uint64_t shown_mark) {
  if (appends()) {
    Append(key, shown_mark);
  } else {
    Finish(number_, key, shown_mark);
  }
}

void NextRoundFile::CommitNewRound(uint32_t number, uint64_t key, uint64_t shown_mark) {
  append_file_ = UniqueFd();
  listed_.clear();
  list_count_ = 0;
  keys_sum_ = 0;
  if (Disk().ftruncate(replacement_.descriptor(), kHeaderSize) != 0) {
    RaiseErrno(errno);
  }
  Finish(number, key, shown_mark);
}

void NextRoundFile::SawRecords(int64_t count) {
  records_seen_ = static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX));
}

void NextRoundFile::AppendLastKey() {
  if (!appends() || !has_last_ || last_key_appended_) return;
  const int fd = append_file_.get();
  // Past the end of the round the file holds, so that the file stays the
  // old round until the header counts the key.
  const uint64_t stored = LittleEndian(last_key_);
  const auto at = static_cast<int64_t>(kHeaderSize + 8 * (ordered_count_ + appended_count_));
  if (const int error = WriteAllAt(fd, reinterpret_cast<const char*>(&stored), 8, at);
      error != 0) {
    RaiseErrno(error);
  }
  if (Disk().fdatasync(fd) != 0) RaiseErrno(errno);
  last_key_appended_ = true;
}

void NextRoundFile::Append(uint64_t key, uint64_t shown_mark) {
  const int fd = append_file_.get();
  uint64_t appended = appended_count_;
  uint64_t sum = keys_sum_;
  if (has_last_) {
    AppendLastKey();
    ++appended;
    sum += KeySetTerm(last_key_);
  }
  // Still the file of the name, as a replacement is renamed only while its
  // name stands for it.
  struct stat named {}, held{};
  if (stat(kRoundFileName, &named) != 0 || fstat(fd, &held) != 0 || !SameFile(named, held)) {
    RaiseError(kPathFileAccessError);
  }
  const std::string header =
      Header(number_, ordered_count_, key, shown_mark, appended, records_seen_, sum);
  if (const int error = WriteAllAt(fd, header.data(), header.size(), 0); error != 0) {
    RaiseErrno(error);
  }
  if (Disk().fdatasync(fd) != 0) RaiseErrno(errno);
  if (shown_mark != 0) renamed_file_ = std::move(append_file_);
}

void NextRoundFile::Finish(uint32_t number, uint64_t key, uint64_t shown_mark) {
  const std::string header =
      Header(number, list_count_, key, shown_mark, 0, records_seen_, keys_sum_);
  replacement_.WriteAt(header.data(), header.size(), 0);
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
