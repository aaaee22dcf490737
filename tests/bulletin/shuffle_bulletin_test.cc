#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "store/board_lock.h"
#include "bulletin/bulletins.h"
#include "console/errors.h"
#include "program_fixture.h"
#include "round/round_file.h"
#include "round/round_scan.h"

namespace quizday {
namespace {

using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;
using testing::WriteFile;

class ShuffleTest : public ProgramTest {
 protected:
  // One SHUFFLE run that must write its bulletins; the question it asked.
  std::string Ask() {
    EXPECT_EQ(Run("SHUFFLE"), 0);
    const std::string bulletin = ReadFile("QUIZDAY.QUE");
    const size_t text = bulletin.find("\r\n\r\n") + 4;
    return bulletin.substr(text, bulletin.size() - text - 2);
  }
  // The record number line 1 of QUIZDAY.QUE shows.
  static int RecordShown() {
    const std::string bulletin = ReadFile("QUIZDAY.QUE");
    return std::stoi(bulletin.substr(bulletin.find(" : ") + 3));
  }
  static Round RoundOnDisk() {
    const RoundFile file = ReadRoundFile();
    EXPECT_EQ(file.status, RoundFileStatus::kRead) << file.problem;
    return file.round;
  }
  // Rewrites QUIZDAY.DBF as packing does: the deleted records left out.
  static void Pack() {
    const std::string old = ReadFile(kQuestionFileName);
    std::string packed;
    for (size_t at = 0; at + kRecordSize <= old.size(); at += kRecordSize) {
      if (old[at] != ' ') packed += old.substr(at, kRecordSize);
    }
    WriteFile(kQuestionFileName, packed);
  }
  static void Append(const std::string& record) {
    WriteFile(kQuestionFileName, ReadFile(kQuestionFileName) + record);
  }
  static void Replace(int record_number, const std::string& record) {
    std::string file = ReadFile(kQuestionFileName);
    file.replace(static_cast<size_t>(record_number - 1) * kRecordSize, kRecordSize, record);
    WriteFile(kQuestionFileName, file);
  }
};

// The layout, the echo and the summary are RANDOM's, for the record chosen.
TEST_F(ShuffleTest, WritesTheRandomLayoutForTheRecordItAsks) {
  MakeFiles({Record("What is 2 + 2?", "Four")}, " 5 ", {"p2", "p3", "p4", "p5", "p6"});
  const std::string seq = ReadFile(kSequenceFileName);
  const std::string dbf = ReadFile(kQuestionFileName);
  keys.set_date("12-21-2026");
  ASSERT_EQ(Run("RANDOM"), 0);
  const std::string random_que = ReadFile(kQuestionBulletinName);
  const std::string random_ans = ReadFile(kAnswerBulletinName);
  const Screen random_echo = cleared.at(cleared.size() - 2);
  const Screen random_summary = LastShown();

  ASSERT_EQ(Run("SHUFFLE"), 0);
  EXPECT_EQ(ReadFile(kQuestionBulletinName),
            "Quizday Question For 12-21  Question :  1  Of  1 \r\n\r\nWhat is 2 + 2?\r\n");
  EXPECT_EQ(ReadFile(kQuestionBulletinName), random_que);
  EXPECT_EQ(ReadFile(kAnswerBulletinName), random_ans);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(Row(cleared.at(cleared.size() - 2), row), Row(random_echo, row)) << row;
    EXPECT_EQ(Row(LastShown(), row), Row(random_summary, row)) << row;
  }
  EXPECT_EQ(ReadFile(kSequenceFileName), seq);
  EXPECT_EQ(ReadFile(kQuestionFileName), dbf);
}

// N runs on N records ask each once, each showing its own record number;
// then each round again asks all, and never opens with the question that
// closed the round before it.
TEST_F(ShuffleTest, EveryQuestionOnceARoundAndNoRepeatAcrossTheJoin) {
  constexpr int kRecords = 7;
  constexpr int kRounds = 30;
  MakeFiles(NumberedRecords(kRecords));
  std::string last_of_round;
  for (int round = 1; round <= kRounds; ++round) {
    std::set<std::string> asked;
    for (int run = 1; run <= kRecords; ++run) {
      const std::string question = Ask();
      EXPECT_EQ(question, "Question " + std::to_string(RecordShown()));
      EXPECT_TRUE(asked.insert(question).second) << question << " again in round " << round;
      if (run == 1) {
        EXPECT_NE(question, last_of_round) << "round " << round;
      }
      last_of_round = question;
    }
    EXPECT_EQ(RoundOnDisk().number, static_cast<uint32_t>(round));
  }
}

// With limits that leave the list in QUIZDAY.RND and read the whole file,
// runs taking turns with runs that hold it and probe for their question
// still ask each question once a round (a repeated record is one question,
// a deleted one none) and never open a round with the question that closed
// the one before.
TEST_F(ShuffleTest, ARoundLeftInItsFileAsksEachOnceToo) {
  std::vector<std::string> records = NumberedRecords(8);
  records.push_back(records[2]);
  records.push_back(Record("", ""));
  MakeFiles(records);
  RoundLimits limits{1, 3, 2};
  limits.probe_records = 0;
  ::testing::internal::CaptureStderr();
  std::string last_of_round;
  for (int round = 1; round <= 6; ++round) {
    std::set<std::string> asked;
    for (int run = 1; run <= 8; ++run) {
      if ((run + round) % 2 == 0) {
        FileTable files;
        RunShuffleBulletin(console, files, &limits);
      } else {
        ASSERT_EQ(Run("SHUFFLE"), 0);
      }
      const std::string bulletin = ReadFile(kQuestionBulletinName);
      const size_t text = bulletin.find("\r\n\r\n") + 4;
      const std::string question = bulletin.substr(text, bulletin.size() - text - 2);
      EXPECT_TRUE(asked.insert(question).second) << question << " again in round " << round;
      if (run == 1) {
        EXPECT_NE(question, last_of_round) << "round " << round;
      }
      last_of_round = question;
    }
    EXPECT_EQ(RoundOnDisk().number, static_cast<uint32_t>(round));
    EXPECT_EQ(RoundOnDisk().listed.size(), 7u);
    // The records not deleted, as the runs that read the file whole found.
    EXPECT_EQ(RoundOnDisk().records_seen, 9u);
  }
  ::testing::internal::GetCapturedStderr();
}

// Every question is equally likely to come first in a round.
TEST_F(ShuffleTest, TheFirstQuestionOfARoundIsUniform) {
  MakeFiles(NumberedRecords(4));
  std::map<std::string, int> first;
  constexpr int kTrials = 400;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::filesystem::remove(kRoundFileName);
    ::testing::internal::CaptureStderr();
    ++first[Ask()];
    ::testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(first.size(), 4u);
  for (const auto& [question, count] : first) {
    EXPECT_GT(count, kTrials / 4 - 60) << question;  // about 7 standard deviations
    EXPECT_LT(count, kTrials / 4 + 60) << question;
  }
}

// The round is kept by text: added questions join it, deleted ones drop out,
// an edited one counts as new, and packing, which moves records to other
// numbers, changes nothing.
TEST_F(ShuffleTest, TheRoundHoldsAcrossAddDeleteEditAndPacking) {
  MakeFiles(NumberedRecords(6));
  std::set<std::string> asked;
  for (int run = 0; run < 3; ++run) asked.insert(Ask());

  // Delete one asked and one not asked question; pack; add two; edit one
  // that was asked, which makes it a new question.
  const std::string asked_one = *asked.begin();
  const int asked_number = std::stoi(asked_one.substr(9));
  int unasked_number = 1;
  while (asked.count("Question " + std::to_string(unasked_number))) ++unasked_number;
  Replace(asked_number, Record("", ""));
  Replace(unasked_number, Record("", ""));
  Pack();
  Append(Record("Added 1", "A"));
  Append(Record("Added 2", "A"));
  const std::string edited_from = *std::next(asked.begin());
  const std::string dbf = ReadFile(kQuestionFileName);
  const size_t at = dbf.find(edited_from.c_str());
  ASSERT_NE(at, std::string::npos);
  Replace(static_cast<int>(at / kRecordSize) + 1, Record("Edited", "A"));

  // Left in the round: the one unasked original still there, the two added
  // and the edited one; then a new round.
  std::set<std::string> expected = {"Added 1", "Added 2", "Edited"};
  for (int n = 1; n <= 6; ++n) {
    const std::string question = "Question " + std::to_string(n);
    if (!asked.count(question) && n != unasked_number) expected.insert(question);
  }
  std::set<std::string> rest;
  for (size_t run = 0; run < expected.size(); ++run) {
    const std::string question = Ask();
    EXPECT_TRUE(expected.count(question)) << question;
    rest.insert(question);
    EXPECT_EQ(RoundOnDisk().number, 1u);
  }
  EXPECT_EQ(rest, expected);
  Ask();
  EXPECT_EQ(RoundOnDisk().number, 2u);
}

TEST_F(ShuffleTest, AMissingOrDamagedRoundFileBeginsANewRoundWithANote) {
  MakeFiles(NumberedRecords(3));
  ::testing::internal::CaptureStderr();
  Ask();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quizday: QUIZDAY.RND not found: a new round of SHUFFLE begins\n");
  Ask();
  const Round two_asked = RoundOnDisk();
  EXPECT_EQ(two_asked.listed.size(), 1u);

  std::string damaged = ReadFile(kRoundFileName);
  damaged[damaged.size() - 9] ^= 1;  // a bit of the last key
  // Held, or left in the file and found damaged only while the question file
  // is read: the same note and a new round.
  RoundLimits left_in_file;
  left_in_file.listed_held = 0;
  for (const RoundLimits* limits : {static_cast<const RoundLimits*>(nullptr),
                                    static_cast<const RoundLimits*>(&left_in_file)}) {
    WriteFile(kRoundFileName, damaged);
    ::testing::internal::CaptureStderr();
    FileTable files;
    RunShuffleBulletin(console, files, limits);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quizday: QUIZDAY.RND is damaged (its check sum does not match): a "
              "new round of SHUFFLE begins\n");
    const Round fresh = RoundOnDisk();
    EXPECT_EQ(fresh.number, 1u);
    EXPECT_TRUE(fresh.listed.empty());
  }
}

// As RANDOM with no record: a message, status 1, nothing written.
TEST_F(ShuffleTest, NoQuestionToAskWritesNothing) {
  for (const std::string& dbf :
       {std::string(), std::string(299, 'x'), Record("", "") + Record(" x", "y")}) {
    MakeFiles({});
    WriteFile(kQuestionFileName, dbf);
    std::filesystem::remove(kQuestionBulletinName);
    std::filesystem::remove(kAnswerBulletinName);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run("SHUFFLE"), kExitNoRecord);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(Row(2).find("No Bulletin Written!"), std::string::npos) << Row(2);
    for (const char* name : {kQuestionBulletinName, kAnswerBulletinName, kRoundFileName}) {
      EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
    EXPECT_EQ(ReadFile(kQuestionFileName), dbf);
  }
}

// Another bulletin run at work holds the board's lock: SHUFFLE, RANDOM and
// SEQUENCE are each refused with 70 and change nothing; the lock file is the
// board's users' alone, and stays when the lock is given up.
TEST_F(ShuffleTest, ARunWhileAnotherHoldsTheBoardIsRefused) {
  MakeFiles(NumberedRecords(3));
  ::testing::internal::CaptureStderr();
  Ask();
  ::testing::internal::GetCapturedStderr();
  struct stat lock_file {};
  ASSERT_EQ(stat(kBoardLockName, &lock_file), 0);
  EXPECT_EQ(lock_file.st_mode & 0007, 0u);
  std::map<std::string, std::string> before;
  for (const char* name : {kRoundFileName, kQuestionBulletinName, kAnswerBulletinName,
                           kSequenceFileName}) {
    before[name] = ReadFile(name);
  }
  const int other = open(kBoardLockName, O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  for (const char* word : {"SHUFFLE", "RANDOM", "SEQUENCE"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(Run(word), kPermissionDenied);
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFile(name), bytes) << name;
  }
  close(other);
  Ask();
  struct stat after {};
  ASSERT_EQ(stat(kBoardLockName, &after), 0);
  EXPECT_EQ(after.st_ino, lock_file.st_ino);
}

// A lock file that any user may open, or a link or a pipe in its place, is
// refused with 75 before anything is read.
TEST_F(ShuffleTest, ALockFileOthersCouldHoldIsRefused) {
  MakeFiles(NumberedRecords(3));
  WriteFile("elsewhere", "");
  const std::function<void()> plant[] = {
      [] { WriteFile(kBoardLockName, ""); chmod(kBoardLockName, 0644); },
      [] { ASSERT_EQ(symlink("elsewhere", kBoardLockName), 0); },
      [] { ASSERT_EQ(mkfifo(kBoardLockName, 0600), 0); },
  };
  for (const auto& make_lock_file : plant) {
    std::filesystem::remove(kBoardLockName);
    make_lock_file();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run("SHUFFLE"), kPathFileAccessError);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(kQuestionBulletinName));
  }
}

}  // namespace
}  // namespace quizday
