#include "check/sequence_check.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

std::string Seq(const std::string& first_line) {
  return first_line + "\r\np2\r\np3\r\np4\r\np5\r\np6\r\n";
}

std::vector<std::string> Lines(const CheckReport& report) {
  std::vector<std::string> lines;
  std::istringstream text(report.Text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

TEST(SequenceCheckTest, TellsWhereTheNextSequentialRunStarts) {
  struct Case {
    std::string seq;  // nothing: no QUIZDAY.SEQ
    int records;
    std::string line;  // the line before the sum
  } cases[] = {
      {Seq(" 3 "), 3, "QUIZDAY.SEQ: the next SEQUENCE run uses record 3"},
      {Seq("0"), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 holds 0 or no "
       "number)"},
      {Seq("junk"), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 holds 0 or no "
       "number)"},
      {Seq(" 4 "), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 reads 4, past "
       "the last record: the sequence starts again)"},
      {Seq("2.5"), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 2 (line 1 reads 2.5)"},
      {Seq("-3"), 3,
       "error: QUIZDAY.SEQ: line 1 reads -3; the next SEQUENCE run ends with 63 "
       "Bad Record Number"},
      {Seq(".4"), 3,
       "error: QUIZDAY.SEQ: line 1 reads .4; the next SEQUENCE run ends with 63 "
       "Bad Record Number"},
      {"", 3,
       "error: QUIZDAY.SEQ: not found; every run of SEQUENCE, RANDOM, SHUFFLE or "
       "EDIT ends with 53 File NOT Found (run `quizday INIT` to make one)"},
      {" 1 \r\n1\r\n2\r\n3\r\n4", 3,
       "error: QUIZDAY.SEQ: fewer than six lines; every run of SEQUENCE, RANDOM, "
       "SHUFFLE or EDIT ends with 62 Input Past End Of File (it needs six lines, each "
       "ending with CR LF: the next record number and five prefix lines)"},
      // What printf, nano and vim write.
      {"1\n\n\n\n\n\n", 3,
       "error: QUIZDAY.SEQ: fewer than six lines; every run of SEQUENCE, RANDOM, "
       "SHUFFLE or EDIT ends with 62 Input Past End Of File (its lines end with byte 10 "
       "alone; QUIZDAY.SEQ needs CR LF line ends: mend it with `sed -i "
       "'s/\\r*$/\\r/' QUIZDAY.SEQ`)"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    std::string records;
    for (int n = 1; n <= c.records; ++n) {
      records += Record(std::string("Question ").append(std::to_string(n)), "");
    }
    WriteFile(kQuestionFileName, records);
    if (!c.seq.empty()) WriteFile(kSequenceFileName, c.seq);
    FileTable files;
    CheckReport report;
    CheckSequenceFile(report, static_cast<int64_t>(records.size()), files);
    const std::vector<std::string> lines = Lines(report);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.line) << c.seq;
    EXPECT_EQ(report.errors, c.line.starts_with("error: ") ? 1 : 0) << c.seq;
    EXPECT_FALSE(files.IsOpen(2));
  }
}

// The colour codes of each prefix line, told; a mix of kinds and small hex
// letters noted.
TEST(SequenceCheckTest, TellsTheColourCodesOfThePrefixLines) {
  struct Case {
    std::string prefixes;  // lines 2 to 6
    std::vector<std::string> lines;  // every line but the last two
    int notes;
  } cases[] = {
      {"\r\n\r\n\r\n\r\n\r\n", {}, 0},
      {"@X1F\r\n@X0E\r\n\r\n\r\n\r\n",
       {"QUIZDAY.SEQ line 2: PCBoard @X codes (--codes translates them for other boards)",
        "QUIZDAY.SEQ line 3: PCBoard @X codes (--codes translates them for other boards)"},
       0},
      {"|15|17\r\n\x01H\x01W\r\n\x1b[1;37m\r\n@X1f\r\n\r\n",
       {"QUIZDAY.SEQ line 2: pipe codes", "QUIZDAY.SEQ line 3: Ctrl-A codes",
        "QUIZDAY.SEQ line 4: ANSI escapes",
        "QUIZDAY.SEQ line 5: PCBoard @X codes (--codes translates them for other boards)",
        "note: QUIZDAY.SEQ line 5: @X1f has small hex letters, which some boards do not "
        "read: write @X1F",
        "note: QUIZDAY.SEQ: the prefix lines mix colour codes of more than one kind (pipe "
        "codes, Ctrl-A codes, ANSI escapes, PCBoard @X codes); a board reads one of them"},
       2},
      {"@X1F|15\r\n\r\n\r\n\r\n\r\n",
       {"QUIZDAY.SEQ line 2: PCBoard @X codes and pipe codes (--codes translates only the "
        "@X codes)",
        "note: QUIZDAY.SEQ: the prefix lines mix colour codes of more than one kind "
        "(PCBoard @X codes, pipe codes); a board reads one of them"},
       1},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string records = Record("Question 1", "");
    WriteFile(kQuestionFileName, records);
    WriteFile(kSequenceFileName, " 1 \r\n" + c.prefixes);
    FileTable files;
    CheckReport report;
    CheckSequenceFile(report, static_cast<int64_t>(records.size()), files);
    std::vector<std::string> lines = Lines(report);
    lines.resize(lines.size() - 2);
    EXPECT_EQ(lines, c.lines) << c.prefixes;
    EXPECT_EQ(report.notes, c.notes) << c.prefixes;
  }
}

}  // namespace
}  // namespace quizday
