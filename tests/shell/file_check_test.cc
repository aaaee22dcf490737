/*
 * Writes small question and sequence files into a temporary folder, runs the check over them and
 * compares its report line by line. The report mixes plain information with findings, and the
 * separate count covers the findings alone. The tests also hold the check to being an onlooker: it
 * must give back the file numbers it used, leave the question file's bytes as they were and not
 * create a missing one. The last test covers the helper that turns record numbers into text.
 */
#include "shell/file_check.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

// Makes a sequence file of six lines, the fewest the check accepts. The next record number is on
// the first line; the other five just have to be there.
std::string Seq(const std::string& first_line) {
  return first_line + "\r\np2\r\np3\r\np4\r\np5\r\np6\r\n";
}

std::string Words(int length) {  // "xxxx xxxx ..." of that length
  std::string text;
  // A blank goes wherever the index leaves 4 when divided by 5. Words(78) therefore ends in an x
  // and fills all 78 columns, while Words(100) ends in a blank.
  while (static_cast<int>(text.size()) < length) {
    text += text.size() % 5 == 4 ? ' ' : 'x';
  }
  return text;
}

TEST(FileCheckTest, ReportsEachFindingWithItsRecords) {
  ScopedTempDir dir;
  const std::string long_question = Words(100);
  // Record 3 passes its length because a plain literal would stop at the zero byte. In record 7
  // the exclamation mark takes position 150, where Words would have put a blank, so the field is
  // full to its last character. Record 10 begins with a blank, which makes it count as deleted and
  // keeps it out of the duplicates, although it equals record 1 once blanks are ignored.
  const std::string files_content =
      Record("What is one?", "1") +                          // 1
      Record("", "") +                                       // 2 deleted
      Record(std::string("Zero\0byte?", 10), "z") +          // 3
      Record("Control?", "\x01") +                           // 4
      Record(long_question, "long") +                        // 5
      Record(std::string(90, 'x'), "no blank") +             // 6
      Record(Words(149) + "!", "full") +                     // 7
      Record("what is ONE ?", "again") +                     // 8, same as 1
      Record(long_question, "again") +                       // 9, same as 5
      Record(" What is one?", "deleted, not a duplicate") +  // 10 deleted
      std::string(50, 'x');
  WriteFile(kQuestionFileName, files_content);
  WriteFile(kSequenceFileName, Seq(" 2 "));
  FileTable files;
  const CheckReport report = CheckQuestionFiles(files);
  EXPECT_EQ(report.lines,
            (std::vector<std::string>{
                "QUIZDAY.DBF: 10 records, 2 deleted",
                "Deleted, shown and chosen as empty until packing removes "
                "them: records 2, 10",
                "A trailing piece of 50 bytes after record 10, shorter than a "
                "record: packing drops it",
                "Zero bytes in a field (shown as blanks): record 3",
                "Control bytes (1-31, 127) in a field (shown as their glyphs): "
                "record 4",
                "Questions longer than 78 characters, which the bulletins "
                "break in two: records 5-7, 9",
                "No blank within columns 1-78, so the break comes after the "
                "first character: record 6",
                "The full 150 characters, so the break drops the last one: "
                "record 7",
                "The same question (ignoring case and blanks): records 1, 8",
                "The same question (ignoring case and blanks): records 5, 9",
                "QUIZDAY.RND: no round of SHUFFLE yet; the first SHUFFLE run "
                "begins one",
                "QUIZDAY.SEQ: the next SEQUENCE run uses record 2, which is "
                "deleted: its bulletins would be empty",
                "10 findings",
            }));
  // The record count and the SHUFFLE line are information and do not count. Each group of equal
  // questions is a finding of its own, so records 1, 8 and records 5, 9 add two.
  EXPECT_EQ(report.findings, 10);
  EXPECT_FALSE(files.IsOpen(1) || files.IsOpen(2));
  // The check reports the 50 trailing bytes but must leave them in place; dropping them is the
  // work of packing.
  EXPECT_EQ(ReadFile(kQuestionFileName), files_content);
}

TEST(FileCheckTest, CleanFilesReportNothing) {
  ScopedTempDir dir;
  // The second question sits exactly on the limit: 78 characters stay whole, and one more would be
  // reported as broken in two.
  WriteFile(kQuestionFileName,
            Record("One?", "1") + Record(Words(78), "exactly 78 stays whole"));
  WriteFile(kSequenceFileName, Seq(" 2 "));
  FileTable files;
  const CheckReport report = CheckQuestionFiles(files);
  EXPECT_EQ(report.lines, (std::vector<std::string>{
                              "QUIZDAY.DBF: 2 records, none deleted",
                              "QUIZDAY.RND: no round of SHUFFLE yet; the "
                              "first SHUFFLE run begins one",
                              "QUIZDAY.SEQ: the next SEQUENCE run uses record 2",
                              "Nothing to report",
                          }));
  EXPECT_EQ(report.findings, 0);
}

TEST(FileCheckTest, TellsWhereTheNextSequentialRunStarts) {
  struct Case {
    std::string seq;  // nothing: no QUIZDAY.SEQ
    int records;
    std::string line;
    bool finding;
  } cases[] = {
      {Seq(" 3 "), 3, "QUIZDAY.SEQ: the next SEQUENCE run uses record 3", false},
      {Seq("0"), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 holds 0 or no "
       "number)",
       false},
      {Seq("junk"), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 holds 0 or no "
       "number)",
       false},
      {Seq(" 4 "), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 reads 4, past "
       "the last record: the sequence starts again)",
       false},
      {Seq("2.5"), 3,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 2 (line 1 reads 2.5)",
       false},
      {Seq("-3"), 3,
       "QUIZDAY.SEQ: line 1 reads -3; the next SEQUENCE run ends with 63 Bad "
       "Record Number",
       true},
      {Seq(".4"), 3,
       "QUIZDAY.SEQ: line 1 reads .4; the next SEQUENCE run ends with 63 Bad "
       "Record Number",
       true},
      {Seq(" 1 "), 0,
       "QUIZDAY.SEQ: the next SEQUENCE run uses record 1 (line 1 reads 1, past "
       "the last record: the sequence starts again), which is not a whole "
       "record of QUIZDAY.DBF: its bulletins would be empty or cut short",
       true},
      {"", 3,
       "QUIZDAY.SEQ: not found; every run of RANDOM, SEQUENCE or EDIT ends "
       "with 53 File NOT Found",
       true},
      {" 1 \r\n1\r\n2\r\n3\r\n4", 3,
       "QUIZDAY.SEQ: fewer than six lines; every run of RANDOM, SEQUENCE or "
       "EDIT ends with 62 Input Past End Of File",
       true},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps an earlier QUIZDAY.SEQ from hiding the case where the file
    // is missing.
    ScopedTempDir dir;
    std::string records;
    for (int n = 1; n <= c.records; ++n) {
      records += Record("Question " + std::to_string(n), "");
    }
    WriteFile(kQuestionFileName, records);
    if (!c.seq.empty()) WriteFile(kSequenceFileName, c.seq);
    FileTable files;
    const CheckReport report = CheckQuestionFiles(files);
    // The last line is the total, so the sequence line is the one before it. Without two lines the
    // unsigned subtraction below would wrap round.
    ASSERT_GE(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[report.lines.size() - 2], c.line) << c.seq;
    EXPECT_EQ(report.findings, c.finding ? 1 : 0) << c.seq;
    // File number 2 must be free again even when the sequence file was missing or too short.
    EXPECT_FALSE(files.IsOpen(2));
  }
}

TEST(FileCheckTest, AMissingQuestionFileIsReportedNotCreated) {
  ScopedTempDir dir;
  WriteFile(kSequenceFileName, Seq(" 1 "));
  FileTable files;
  const CheckReport report = CheckQuestionFiles(files);
  EXPECT_EQ(report.lines[0],
            "QUIZDAY.DBF: not found; the next run creates it empty");
  // Opening a record file creates it when it is missing, so the check has to find out that it is
  // absent without opening it that way.
  EXPECT_FALSE(std::filesystem::exists(kQuestionFileName));
}

// Three or more neighbours are joined into a run, while two stay separate. The list is cut after
// ten entries, counted after joining: 1-12 and 20 are thirteen records but two entries and are
// shown in full, whereas the 25 odd numbers show ten and leave 15 others.
TEST(FileCheckTest, RecordListsShowRunsAndStayShort) {
  std::vector<int64_t> odd;
  for (int64_t n = 1; n < 50; n += 2) odd.push_back(n);
  struct Case {
    std::vector<int64_t> records;
    std::string text;
  } cases[] = {
      {{7}, "record 7"},
      {{2, 3}, "records 2, 3"},
      {{2, 3, 4, 9}, "records 2-4, 9"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20}, "records 1-12, 20"},
      {odd, "records 1, 3, 5, 7, 9, 11, 13, 15, 17, 19 and 15 others"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordList(c.records), c.text);
}

}  // namespace
}  // namespace quizday
