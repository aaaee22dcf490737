#include "round/round_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

Round ExampleRound() {
  Round round;
  round.number = 3;
  round.last_key = 0x0102030405060708ull;
  round.listed = {5, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
  round.records_seen = 0x0A0B0C0D;
  return round;
}

// A round in layout 2, as runs wrote it before keys were appended.
std::string LayoutTwo(const Round& round) {
  const std::string three = EncodeRound(round);
  std::string two = "QUIZDAY ROUND 2\n" + three.substr(16, 24) + three.substr(56);
  const uint64_t sum = Hash64(two.data(), 32, Hash64(two.data() + 40, two.size() - 40));
  for (int i = 0; i < 8; ++i) two += static_cast<char>(sum >> (8 * i));
  return two;
}

TEST(RoundFileTest, EncodesByteForByteAndBack) {
  Round marked = ExampleRound();
  marked.shown_mark = 0x1112131415161718ull;
  const std::string bytes = EncodeRound(marked);
  ASSERT_EQ(bytes.size(), 56u + 8 * 3);
  EXPECT_EQ(bytes.substr(0, 16), "QUIZDAY ROUND 3\n");
  EXPECT_EQ(bytes.substr(16, 16),
            std::string("\x03\0\0\0\x03\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01", 16));
  EXPECT_EQ(bytes.substr(32, 8), "\x18\x17\x16\x15\x14\x13\x12\x11");
  EXPECT_EQ(bytes.substr(40, 8), std::string("\0\0\0\0\x0D\x0C\x0B\x0A", 8));
  uint64_t keys_sum = 0;
  for (const uint64_t key : ExampleRound().listed) keys_sum += KeySetTerm(key);
  const std::string summed = bytes.substr(0, 32) + bytes.substr(40, 8);
  const uint64_t sum = Hash64(summed.data(), summed.size(), keys_sum);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[48 + i], static_cast<char>(sum >> (8 * i)));
  EXPECT_EQ(bytes.substr(56, 8), std::string("\x05\0\0\0\0\0\0\0", 8));
  Round read;
  std::string problem;
  ASSERT_TRUE(DecodeRound(bytes, read, problem)) << problem;
  EXPECT_EQ(read.number, 3u);
  EXPECT_EQ(read.last_key, ExampleRound().last_key);
  EXPECT_EQ(read.shown_mark, marked.shown_mark);
  EXPECT_EQ(read.listed, ExampleRound().listed);
  EXPECT_EQ(read.records_seen, 0x0A0B0C0Du);

  // The mark is outside the check sum: clearing it in place keeps the file
  // whole.
  std::string cleared = bytes;
  cleared.replace(32, 8, 8, '\0');
  ASSERT_TRUE(DecodeRound(cleared, read, problem)) << problem;
  EXPECT_EQ(read.shown_mark, 0u);
  EXPECT_EQ(EncodeRound(ExampleRound()), cleared);

  // Keys appended after the ordered ones, in the order asked, count as
  // listed; the bytes of an append whose header never followed do not.
  const std::vector<uint64_t> appended = {0x9000000000000000ull, 6, 4};
  const std::string with_appended = EncodeRound(ExampleRound(), appended) + "12345678";
  EXPECT_EQ(with_appended.substr(40, 4), std::string("\x03\0\0\0", 4));
  ASSERT_TRUE(DecodeRound(with_appended, read, problem)) << problem;
  EXPECT_EQ(read.listed, (std::vector<uint64_t>{4, 5, 6, 0x8000000000000000ull,
                                                0x9000000000000000ull,
                                                0xFFFFFFFFFFFFFFFFull}));

  // Layouts 1 and 2, written before, are read; layout 1 as a shown round.
  std::string layout_one = "QUIZDAY ROUND 1\n" + bytes.substr(16, 16) + bytes.substr(56, 24);
  const uint64_t one_sum = Hash64(layout_one.data(), 32, Hash64(layout_one.data() + 32, 24));
  for (int i = 0; i < 8; ++i) layout_one += static_cast<char>(one_sum >> (8 * i));
  for (const std::string& old : {layout_one, LayoutTwo(marked)}) {
    ASSERT_TRUE(DecodeRound(old, read, problem)) << problem;
    EXPECT_EQ(read.last_key, ExampleRound().last_key);
    EXPECT_EQ(read.shown_mark, old == layout_one ? 0u : marked.shown_mark);
    EXPECT_EQ(read.listed, ExampleRound().listed);
    ScopedTempDir dir;
    WriteFile(kRoundFileName, old);
    for (const uint64_t max_listed : {UINT64_MAX, uint64_t{0}}) {
      RoundFile file = ReadRoundFile(max_listed);
      ASSERT_EQ(file.status, RoundFileStatus::kRead) << file.problem;
      if (!file.list_on_disk()) continue;
      std::vector<uint64_t> keys(3);
      ASSERT_EQ(ReadListedKeys(file.list_file.get(), file.list_offset, keys.data(), 3, 0),
                3u);
      EXPECT_EQ(keys, ExampleRound().listed);
    }
  }

  Round first;  // the first question of a round lists nothing
  first.last_key = 42;
  ASSERT_TRUE(DecodeRound(EncodeRound(first), read, problem)) << problem;
  EXPECT_TRUE(read.listed.empty());
}

// A list longer than the reader's pieces is checked across them: a key out
// of order, or repeated, where one piece meets the next or inside a later
// one, and the last key listed far down, are found held or in the file.
TEST(RoundFileTest, ALongListIsCheckedAcrossItsPieces) {
  Round good;
  good.number = 2;
  good.last_key = 7;
  for (uint64_t i = 0; i < 20000; ++i) good.listed.push_back(1000 + 977 * i);
  auto with = [&](auto change) {
    Round round = good;
    change(round.listed);
    return round;
  };
  const struct {
    Round round;
    const char* problem;
  } cases[] = {
      {good, ""},
      {with([](auto& keys) { std::swap(keys[8191], keys[8192]); }),
       "its questions are out of order"},
      {with([](auto& keys) { keys[8192] = keys[8191]; }), "its questions are out of order"},
      {with([](auto& keys) { std::swap(keys[12000], keys[12001]); }),
       "its questions are out of order"},
      {with([](auto& keys) { keys[19999] = 7; }), "its questions are out of order"},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    WriteFile(kRoundFileName, EncodeRound(c.round));
    for (const uint64_t max_listed : {UINT64_MAX, uint64_t{0}}) {
      const RoundFile file = ReadRoundFile(max_listed);
      EXPECT_EQ(file.problem, c.problem) << max_listed;
      EXPECT_EQ(file.status, *c.problem ? RoundFileStatus::kDamaged : RoundFileStatus::kRead);
    }
  }
  // The last key among the listed, each in its place, or an appended key
  // that is also listed in order, far down.
  Round last_listed = good;
  last_listed.last_key = good.listed[16000];
  const std::vector<uint64_t> listed_twice = {3, good.listed[15000]};
  for (const std::string& bytes :
       {EncodeRound(last_listed), EncodeRound(good, listed_twice)}) {
    WriteFile(kRoundFileName, bytes);
    for (const uint64_t max_listed : {UINT64_MAX, uint64_t{0}}) {
      EXPECT_EQ(ReadRoundFile(max_listed).problem,
                "its round is not one a run could have written");
    }
  }
}

// Every kind of damage is found, and said.
TEST(RoundFileTest, DamageIsFound) {
  const std::string good = EncodeRound(ExampleRound());
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  auto resummed = [](Round round) {  // a well-summed file of a bad round
    return EncodeRound(round);
  };
  Round unordered = ExampleRound();
  std::swap(unordered.listed[0], unordered.listed[1]);
  Round last_listed = ExampleRound();
  last_listed.listed[1] = last_listed.last_key;
  std::sort(last_listed.listed.begin(), last_listed.listed.end());
  Round round_zero = ExampleRound();
  round_zero.number = 0;
  const uint64_t last = ExampleRound().last_key;
  std::vector<uint64_t> too_many(kMostAppended + 1);
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i] = 1000 + i;
  const std::string two = LayoutTwo(ExampleRound());
  std::string two_flipped = two;
  two_flipped.back() = static_cast<char>(two_flipped.back() ^ 1);
  struct Case {
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"", "it does not begin with \"QUIZDAY ROUND 3\""},
      {flipped(3), "it does not begin with \"QUIZDAY ROUND 3\""},
      {good.substr(0, 55), "it is cut short"},
      {good.substr(0, good.size() - 1), "it is cut short"},
      {flipped(20), "it is cut short"},
      {flipped(40), "it is cut short"},
      {flipped(17), "its check sum does not match"},
      {flipped(26), "its check sum does not match"},
      {flipped(44), "its check sum does not match"},
      {flipped(50), "its check sum does not match"},
      {flipped(60), "its check sum does not match"},
      {flipped(good.size() - 1), "its check sum does not match"},
      {resummed(unordered), "its questions are out of order"},
      {resummed(last_listed), "its round is not one a run could have written"},
      {resummed(round_zero), "its round is not one a run could have written"},
      {EncodeRound(ExampleRound(), std::vector<uint64_t>{9, 7, 9}),
       "its round is not one a run could have written"},
      {EncodeRound(ExampleRound(), std::vector<uint64_t>{7, 5}),
       "its round is not one a run could have written"},
      {EncodeRound(ExampleRound(), std::vector<uint64_t>{last}),
       "its round is not one a run could have written"},
      {EncodeRound(ExampleRound(), too_many), "its round is not one a run could have written"},
      {two + "x", "its length does not match its count of questions"},
      {two_flipped, "its check sum does not match"},
  };
  for (const Case& c : cases) {
    Round read;
    std::string problem;
    EXPECT_FALSE(DecodeRound(c.bytes, read, problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);

    // The file reader finds the same, whether it holds the list or checks
    // it in the file.
    ScopedTempDir dir;
    WriteFile(kRoundFileName, c.bytes);
    for (const uint64_t max_listed : {UINT64_MAX, uint64_t{0}}) {
      const RoundFile file = ReadRoundFile(max_listed);
      EXPECT_EQ(file.status, RoundFileStatus::kDamaged) << c.problem;
      EXPECT_EQ(file.problem, c.problem);
      EXPECT_FALSE(file.list_on_disk());
    }
  }
}

TEST(RoundFileTest, ReadsWhatWasWrittenAndFindsNoneOrAFolder) {
  ScopedTempDir dir;
  EXPECT_EQ(ReadRoundFile().status, RoundFileStatus::kMissing);
  WriteFile(kRoundFileName, EncodeRound(ExampleRound()));
  const RoundFile file = ReadRoundFile();
  ASSERT_EQ(file.status, RoundFileStatus::kRead);
  EXPECT_EQ(file.round.listed, ExampleRound().listed);

  std::filesystem::remove(kRoundFileName);
  std::filesystem::create_directory(kRoundFileName);
  EXPECT_EQ(ErrorOf([] { ReadRoundFile(); }), kPathFileAccessError);
}

TEST(RoundFileTest, TheNextFileCarriesTheRoundOnOrBeginsANewOne) {
  ScopedTempDir dir;
  const Round before = ExampleRound();
  {
    NextRoundFile next(before, true, nullptr);
    std::vector<uint64_t> asked = before.listed;
    asked.insert(std::lower_bound(asked.begin(), asked.end(), before.last_key),
                 before.last_key);
    EXPECT_EQ(next.asked(), asked);
    next.Commit(77, 0);
  }
  RoundFile file = ReadRoundFile();
  ASSERT_EQ(file.status, RoundFileStatus::kRead);
  EXPECT_EQ(file.round.number, 3u);
  EXPECT_EQ(file.round.last_key, 77u);
  EXPECT_EQ(file.round.listed.size(), 4u);

  {
    NextRoundFile next(file.round, true, nullptr);
    next.CommitNewRound(4, 99, 0);
  }
  file = ReadRoundFile();
  ASSERT_EQ(file.status, RoundFileStatus::kRead);
  EXPECT_EQ(file.round.number, 4u);
  EXPECT_EQ(file.round.last_key, 99u);
  EXPECT_TRUE(file.round.listed.empty());

  // Not committed: the old file stays and nothing is left beside it.
  const std::string kept = ReadFile(kRoundFileName);
  { NextRoundFile abandoned(file.round, true, nullptr); }
  EXPECT_EQ(ReadFile(kRoundFileName), kept);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

// A list left in its file is carried on as one held is, byte for byte,
// through more than one piece of the copy, with the appended keys and the
// last key put in their places first, in the middle or last: written anew,
// as a file whose appended keys are all it may hold is.
TEST(RoundFileTest, AListLeftInTheFileIsCarriedOnTheSame) {
  ScopedTempDir dir;
  Round round;
  round.number = 9;
  constexpr uint64_t kStep = 0x0000DEADBEEF0001;
  for (uint64_t i = 1; i <= 20000; ++i) round.listed.push_back(i * kStep);
  std::vector<uint64_t> appended;
  for (uint64_t i = 0; i < kMostAppended; ++i) appended.push_back((4 * i + 2) * kStep + 7);
  for (const uint64_t last : {uint64_t{1}, uint64_t{10000 * kStep + 5}, ~uint64_t{0}}) {
    round.last_key = last;
    WriteFile(kRoundFileName, EncodeRound(round, appended));
    RoundFile held = ReadRoundFile();
    ASSERT_EQ(held.status, RoundFileStatus::kRead) << held.problem;
    ASSERT_FALSE(held.list_on_disk());
    {
      NextRoundFile next(std::move(held.round), true, nullptr, &held);
      EXPECT_FALSE(next.appends());
      next.Commit(77, 0);
    }
    const std::string from_held = ReadFile(kRoundFileName);
    EXPECT_EQ(from_held.size(), 56 + 8 * (round.listed.size() + kMostAppended + 1));

    WriteFile(kRoundFileName, EncodeRound(round, appended));
    const RoundFile on_disk = ReadRoundFile(round.listed.size() - 1);
    ASSERT_EQ(on_disk.status, RoundFileStatus::kRead) << on_disk.problem;
    ASSERT_TRUE(on_disk.list_on_disk());
    EXPECT_EQ(on_disk.list_count, round.listed.size());
    EXPECT_EQ(on_disk.appended.size(), kMostAppended);
    EXPECT_EQ(on_disk.round.number, 9u);
    EXPECT_EQ(on_disk.round.last_key, last);
    std::vector<uint64_t> keys(3);
    ASSERT_EQ(ReadListedKeys(on_disk.list_file.get(), on_disk.list_offset, keys.data(), 2,
                             19998),
              2u);
    EXPECT_EQ(keys[1], round.listed.back());
    {
      NextRoundFile next(on_disk, true, nullptr);
      EXPECT_FALSE(next.appends());
      next.Commit(77, 0);
    }
    EXPECT_TRUE(ReadFile(kRoundFileName) == from_held) << last;
  }
  // Up to the limit the list is held.
  WriteFile(kRoundFileName, EncodeRound(round));
  EXPECT_FALSE(ReadRoundFile(round.listed.size()).list_on_disk());
}

// A run late in a round appends the last key and writes the header in
// place, held or left in the file alike, over the bytes of an append cut
// short; a file of an older layout, or with a second name, is replaced.
TEST(RoundFileTest, ARoundGoesOnInPlaceUnlessItsFileMustBeReplaced) {
  ScopedTempDir dir;
  const Round before = ExampleRound();
  std::vector<uint64_t> after = before.listed;
  after.insert(std::lower_bound(after.begin(), after.end(), before.last_key),
               before.last_key);
  auto inode = [] {
    struct stat st {};
    stat(kRoundFileName, &st);
    return st.st_ino;
  };
  std::string in_place;
  for (const uint64_t max_listed : {UINT64_MAX, uint64_t{0}}) {
    SCOPED_TRACE(max_listed);
    WriteFile(kRoundFileName, EncodeRound(before) + "cut off!");
    const ino_t was = inode();
    RoundFile file = ReadRoundFile(max_listed);
    ASSERT_EQ(file.status, RoundFileStatus::kRead) << file.problem;
    ASSERT_EQ(file.list_on_disk(), max_listed == 0);
    {
      std::optional<NextRoundFile> next;
      if (file.list_on_disk()) {
        next.emplace(file, true, nullptr);
      } else {
        next.emplace(std::move(file.round), true, nullptr, &file);
      }
      EXPECT_TRUE(next->appends());
      next->SawRecords(12);
      next->Commit(77, 0x55);
      EXPECT_EQ(inode(), was);
      Round read;
      std::string problem;
      ASSERT_TRUE(DecodeRound(ReadFile(kRoundFileName), read, problem)) << problem;
      EXPECT_EQ(read.shown_mark, 0x55u);
      next->MarkShown();
    }
    EXPECT_EQ(inode(), was);
    const std::string bytes = ReadFile(kRoundFileName);
    EXPECT_EQ(bytes.size(), 56u + 8 * 4);
    EXPECT_EQ(bytes.substr(40, 4), std::string("\x01\0\0\0", 4));
    Round read;
    std::string problem;
    ASSERT_TRUE(DecodeRound(bytes, read, problem)) << problem;
    EXPECT_EQ(read.listed, after);
    EXPECT_EQ(read.last_key, 77u);
    EXPECT_EQ(read.shown_mark, 0u);
    EXPECT_EQ(read.records_seen, 12u);
    if (!in_place.empty()) {
      EXPECT_EQ(bytes, in_place);
    }
    in_place = bytes;
  }

  // A last question that never reached the board is not appended.
  {
    RoundFile file = ReadRoundFile();
    NextRoundFile next(std::move(file.round), false, nullptr, &file);
    ASSERT_TRUE(next.appends());
    next.Commit(78, 0);
  }
  Round read;
  std::string problem;
  ASSERT_TRUE(DecodeRound(ReadFile(kRoundFileName), read, problem)) << problem;
  EXPECT_EQ(read.listed, after);
  EXPECT_EQ(read.last_key, 78u);
  EXPECT_EQ(read.records_seen, 12u);  // kept by a run that did not count

  // Replaced: layout 2 (by layout 3), and a file with a second name (the
  // other name kept as it was).
  const std::string two = LayoutTwo(before);
  WriteFile(kRoundFileName, two);
  std::filesystem::create_hard_link(kRoundFileName, "OTHER");
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      WriteFile(kRoundFileName, EncodeRound(before));
      std::filesystem::create_hard_link(kRoundFileName, "SECOND");
    }
    const ino_t was = inode();
    RoundFile file = ReadRoundFile();
    ASSERT_EQ(file.status, RoundFileStatus::kRead) << file.problem;
    {
      NextRoundFile next(std::move(file.round), true, nullptr, &file);
      EXPECT_FALSE(next.appends());
      next.Commit(77, 0);
    }
    EXPECT_NE(inode(), was);
    ASSERT_TRUE(DecodeRound(ReadFile(kRoundFileName), read, problem)) << problem;
    EXPECT_EQ(read.listed, after);
    EXPECT_EQ(ReadFile(kRoundFileName).substr(0, 16), "QUIZDAY ROUND 3\n");
  }
  EXPECT_EQ(ReadFile("OTHER"), two);
  EXPECT_EQ(ReadFile("SECOND"), EncodeRound(before));
}

TEST(RoundFileTest, KeepsPermissionsAndNeverWritesThroughToAnotherFile) {
  ScopedTempDir dir;
  WriteFile(kRoundFileName, EncodeRound(ExampleRound()));
  chmod(kRoundFileName, 0640);
  {
    NextRoundFile next(ExampleRound(), true, nullptr);
    next.Commit(1, 0);
  }
  struct stat st {};
  stat(kRoundFileName, &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // QUIZDAY.RND another name of the question file, held open by the run, or
  // of the sequence file: refused, the other file kept.
  std::filesystem::remove(kRoundFileName);
  const std::string questions = Record("Kept?", "Yes");
  const std::string sequence = " 1 \r\n\r\n\r\n\r\n\r\n\r\n";
  WriteFile(kQuestionFileName, questions);
  WriteFile(kSequenceFileName, sequence);
  std::filesystem::create_symlink(kQuestionFileName, kRoundFileName);
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  EXPECT_EQ(ErrorOf([&] { NextRoundFile next(Round{}, false, &files); }),
            kFileAlreadyOpen);
  std::filesystem::remove(kRoundFileName);
  std::filesystem::create_hard_link(kSequenceFileName, kRoundFileName);
  EXPECT_EQ(ErrorOf([&] { NextRoundFile next(Round{}, false, &files); }),
            kPathFileAccessError);
  EXPECT_EQ(ReadFile(kQuestionFileName), questions);
  EXPECT_EQ(ReadFile(kSequenceFileName), sequence);
}

}  // namespace
}  // namespace quizday
