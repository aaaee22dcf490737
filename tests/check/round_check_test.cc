#include "check/round_check.h"

#include <algorithm>
#include <filesystem>

#include "gtest/gtest.h"
#include "program_fixture.h"
#include "round/round_file.h"

namespace quizday {
namespace {

using testing::ReadFile;
using testing::Record;
using testing::WriteFile;

class RoundCheckTest : public testing::ProgramTest {
 protected:
  // The lines, which are the same when the list is left in its file.
  std::vector<RoundCheckLine> Lines() {
    FileTable files;
    std::vector<RoundCheckLine> lines = ShuffleRoundLines(files);
    EXPECT_FALSE(files.IsOpen(1));
    const RoundLimits list_in_file{0, 1, 1};
    const std::vector<RoundCheckLine> joined = ShuffleRoundLines(files, &list_in_file);
    EXPECT_FALSE(files.IsOpen(1));
    EXPECT_EQ(joined.size(), lines.size());
    for (size_t i = 0; i < std::min(joined.size(), lines.size()); ++i) {
      EXPECT_EQ(joined[i].text, lines[i].text);
      EXPECT_EQ(joined[i].finding, lines[i].finding);
    }
    return lines;
  }
};

TEST_F(RoundCheckTest, TellsHowFarTheRoundHasGone) {
  MakeFiles(NumberedRecords(3));
  std::vector<RoundCheckLine> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "QUIZDAY.RND: no round of SHUFFLE yet; the first SHUFFLE run begins one");
  EXPECT_FALSE(lines[0].finding);

  ::testing::internal::CaptureStderr();
  for (int run = 0; run < 2; ++run) ASSERT_EQ(Run("SHUFFLE"), 0);
  ::testing::internal::GetCapturedStderr();
  // A question added meanwhile is one more left; a deleted record is none.
  WriteFile(kQuestionFileName,
            ReadFile(kQuestionFileName) + Record("New?", "Yes") + Record("", ""));
  const std::string round = ReadFile(kRoundFileName);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "QUIZDAY.RND: round 1 of SHUFFLE, 2 questions of QUIZDAY.DBF asked, 2 left");
  EXPECT_FALSE(lines[0].finding);
  EXPECT_EQ(ReadFile(kRoundFileName), round);

  ::testing::internal::CaptureStderr();
  for (int run = 0; run < 2; ++run) ASSERT_EQ(Run("SHUFFLE"), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines()[0].text,
            "QUIZDAY.RND: round 1 of SHUFFLE, 4 questions of QUIZDAY.DBF asked, 0 "
            "left; the next SHUFFLE run begins round 2");

  // Without a question file the count is nothing, and none is made.
  std::filesystem::remove(kQuestionFileName);
  EXPECT_EQ(Lines()[0].text,
            "QUIZDAY.RND: round 1 of SHUFFLE, 0 questions of QUIZDAY.DBF asked, 0 left");
  EXPECT_FALSE(std::filesystem::exists(kQuestionFileName));
}

// Cut short, or with a key of its list changed (found while the question
// file is read, when the list is left in the file), a round file is a
// finding, with or without a question file.
TEST_F(RoundCheckTest, ADamagedRoundFileIsAFinding) {
  Round round;
  round.listed = {1, 2, 3};
  std::string changed_key = EncodeRound(round);
  changed_key[changed_key.size() - 8] ^= 1;  // the last key
  const std::string changed_text = "QUIZDAY.RND: damaged (" + [&] {
    Round decoded;
    std::string problem;
    EXPECT_FALSE(DecodeRound(changed_key, decoded, problem));
    return problem;
  }() + "); the next SHUFFLE run begins a new round";
  for (const bool has_questions : {true, false}) {
    for (const auto& [bytes, text] :
         {std::pair{std::string("QUIZDAY ROUND 1\n"),
                    std::string("QUIZDAY.RND: damaged (it is cut short); the next "
                                "SHUFFLE run begins a new round")},
          std::pair{changed_key, changed_text}}) {
      MakeFiles(NumberedRecords(3));
      if (!has_questions) std::filesystem::remove(kQuestionFileName);
      WriteFile(kRoundFileName, bytes);
      const std::vector<RoundCheckLine> lines = Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, text) << has_questions;
      EXPECT_TRUE(lines[0].finding);
    }
  }
}

}  // namespace
}  // namespace quizday
