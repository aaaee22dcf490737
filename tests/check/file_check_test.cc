#include "check/file_check.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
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

std::string Seq(const std::string& first_line) {
  return first_line + "\r\np2\r\np3\r\np4\r\np5\r\np6\r\n";
}

std::string Words(int length) {  // "xxxx xxxx ..." of that length
  std::string text;
  while (static_cast<int>(text.size()) < length) {
    text += text.size() % 5 == 4 ? ' ' : 'x';
  }
  return text;
}

std::vector<std::string> Lines(const CheckReport& report) {
  std::vector<std::string> lines;
  std::istringstream text(report.Text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// CHECK of a board with these records, its QUIZDAY.SEQ at record 1.
CheckReport CheckOf(const std::string& records) {
  WriteFile(kQuestionFileName, records);
  WriteFile(kSequenceFileName, Seq(" 1 "));
  FileTable files;
  return CheckQuestionFiles(files);
}

const char kNoRound[] =
    "QUIZDAY.RND: no round of SHUFFLE yet; the first SHUFFLE run begins one";

TEST(FileCheckTest, ReportsEachFindingWithItsRecords) {
  ScopedTempDir dir;
  const std::string long_question = Words(100);
  const std::string files_content =
      Record("What is one?", "1") +                          // 1
      Record("", "") +                                       // 2 deleted
      Record(std::string("Zero\0byte?", 10), "z") +          // 3
      Record("Control?", "\x01") +                           // 4
      Record(long_question, "long") +                        // 5
      Record(std::string(90, 'x'), "no blank") +             // 6
      Record(Words(149) + "!", "full") +                     // 7
      Record("what is ONE ?!", "again") +                    // 8, same as 1
      Record(long_question, "again") +                       // 9, same as 5
      Record(" What is one?", "deleted, not a duplicate") +  // 10 deleted
      Record("Tom &amp; Jerry?", "Caf&eacute;") +            // 11
      std::string(50, 'x');
  WriteFile(kQuestionFileName, files_content);
  WriteFile(kSequenceFileName, Seq(" 2 "));
  FileTable files;
  const CheckReport report = CheckQuestionFiles(files);
  EXPECT_EQ(Lines(report),
            (std::vector<std::string>{
                "QUIZDAY.DBF: 11 records, 2 deleted",
                "note: Deleted, shown and chosen as empty until packing removes "
                "them: records 2, 10",
                "error: A trailing piece of 50 bytes after record 11, shorter "
                "than a record: the bulletins count it as a fraction of a "
                "record, and packing drops it",
                "note: Zero bytes in a field (shown as blanks): record 3",
                "note: Control bytes (1-31, 127) in a field (shown as their "
                "glyphs): record 4",
                "note: Questions longer than 78 characters, which the bulletins "
                "break in two: records 5-7, 9",
                "note: No blank within columns 1-78, so the break comes after "
                "the first character: record 6",
                "note: The full 150 characters, so the break drops the last "
                "one: record 7",
                "note: HTML entities such as &amp; left in the text (shown as "
                "they stand): record 11",
                "note: The same question (ignoring case, blanks and "
                "punctuation): records 1, 8",
                "note: The same question (ignoring case, blanks and "
                "punctuation): records 5, 9",
                kNoRound,
                "note: QUIZDAY.SEQ: the next SEQUENCE run uses record 2, which "
                "is deleted: its bulletins would be empty",
                "1 error, 10 notes",
            }));
  EXPECT_EQ(report.Status(false), 1);
  EXPECT_FALSE(files.IsOpen(1) || files.IsOpen(2));
  EXPECT_EQ(ReadFile(kQuestionFileName), files_content);
}

// The same record again and again in a row is one run of records, whatever
// its length and wherever blocks of the file begin and end.
TEST(FileCheckTest, RepeatsInARowAreOneGroup) {
  struct Case {
    int before;  // other records first
    int times;
  };
  // 3495 records make a block of the file read.
  for (const Case& c : {Case{0, 2}, Case{0, 3}, Case{5, 3}, Case{3493, 3},
                        Case{3494, 4}}) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.times));
    ScopedTempDir dir;
    std::string records;
    for (int n = 1; n <= c.before; ++n) {
      records += Record("Other question " + std::to_string(n) + "?", "x");
    }
    for (int n = 0; n < c.times; ++n) records += Record("Again?", "yes");
    const std::vector<std::string> lines = Lines(CheckOf(records));
    const int first = c.before + 1, last = c.before + c.times;
    const std::string expected =
        "note: The same question (ignoring case, blanks and punctuation): " +
        (c.times == 2 ? "records " + std::to_string(first) + ", " + std::to_string(last)
                      : "records " + std::to_string(first) + "-" + std::to_string(last));
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
        << ::testing::PrintToString(lines);
  }
}

// CHECK notes the references IMPORT would have decoded, and only those: an
// ampersand IMPORT leaves as it stands is no finding.
TEST(FileCheckTest, ReferencesAreThoseImportDecodes) {
  struct Case {
    const char* question;
    bool noted;
  };
  for (const Case& c : {Case{"Tom &amp; Jerry?", true}, Case{"&#233;t&#xE9;?", true},
                        Case{"AT&T;?", false}, Case{"&nosuchname; here?", false},
                        Case{"Fish & chips?", false}}) {
    SCOPED_TRACE(c.question);
    ScopedTempDir dir;
    const std::string text = CheckOf(Record(c.question, "a")).Text();
    EXPECT_EQ(text.find("HTML entities") != std::string::npos, c.noted) << text;
  }
}

TEST(FileCheckTest, NotesFailOnlyAStrictCheck) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName,
            Record("One?", "1") + Record(Words(78), "exactly 78 stays whole"));
  WriteFile(kSequenceFileName, Seq(" 2 "));
  FileTable files;
  CheckReport report = CheckQuestionFiles(files);
  EXPECT_EQ(Lines(report), (std::vector<std::string>{
                               "QUIZDAY.DBF: 2 records, none deleted",
                               kNoRound,
                               "QUIZDAY.SEQ: the next SEQUENCE run uses record 2",
                               "Nothing to report",
                           }));
  EXPECT_EQ(report.Status(false), 0);
  EXPECT_EQ(report.Status(true), 0);

  WriteFile(kQuestionFileName, Record("One?", "1") + Record("one", "1 again"));
  report = CheckQuestionFiles(files);
  EXPECT_EQ(report.errors, 0);
  EXPECT_EQ(report.notes, 1);
  EXPECT_EQ(report.Status(false), 0);
  EXPECT_EQ(report.Status(true), 1);
}

TEST(FileCheckTest, TellsWhereTheNextSequentialRunStarts) {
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
       "error: QUIZDAY.SEQ: not found; every run of RANDOM, SEQUENCE or EDIT "
       "ends with 53 File NOT Found (run `quizday INIT` to make one)"},
      {" 1 \r\n1\r\n2\r\n3\r\n4", 3,
       "error: QUIZDAY.SEQ: fewer than six lines; every run of RANDOM, SEQUENCE "
       "or EDIT ends with 62 Input Past End Of File (it needs six lines, each "
       "ending with CR LF: the next record number and five prefix lines)"},
      // What printf, nano and vim write.
      {"1\n\n\n\n\n\n", 3,
       "error: QUIZDAY.SEQ: fewer than six lines; every run of RANDOM, SEQUENCE "
       "or EDIT ends with 62 Input Past End Of File (its lines end with byte 10 "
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
    const CheckReport report = CheckQuestionFiles(files);
    const std::vector<std::string> lines = Lines(report);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.line) << c.seq;
    EXPECT_EQ(report.errors, c.line.starts_with("error: ") ? 1 : 0) << c.seq;
    EXPECT_FALSE(files.IsOpen(2));
  }
}

TEST(FileCheckTest, NoCompleteQuestionIsAnErrorAndNothingIsCreated) {
  for (const bool exists : {false, true}) {
    ScopedTempDir dir;
    WriteFile(kSequenceFileName, Seq(" 1 "));
    if (exists) WriteFile(kQuestionFileName, "");
    FileTable files;
    const CheckReport report = CheckQuestionFiles(files);
    EXPECT_EQ(report.errors, 1) << report.Text();
    EXPECT_EQ(report.Status(false), 1);
    EXPECT_EQ(std::filesystem::exists(kQuestionFileName), exists);
  }
}

TEST(FileCheckTest, RecordRunsShowRunsAndStayShort) {
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> runs;  // first, count
    std::string text;
  } cases[] = {
      {{{7, 1}}, "record 7"},
      {{{2, 2}}, "records 2, 3"},
      {{{2, 1}, {3, 2}, {9, 1}}, "records 2-4, 9"},
      {{{1, 12}, {20, 1}}, "records 1-12, 20"},
      {{{1, 9}, {20, 2}}, "records 1-9, 20, 21"},
      // A pair that would be entries 10 and 11 shows its first only.
      {{{1, 1}, {3, 1}, {5, 1}, {7, 1}, {9, 1}, {11, 1}, {13, 1}, {15, 1}, {17, 1}, {19, 2}},
       "records 1, 3, 5, 7, 9, 11, 13, 15, 17, 19 and 1 others"},
      {{{1, 16777217}}, "records 1-16777217"},
  };
  for (const Case& c : cases) {
    RecordRuns records;
    for (const auto& [first, count] : c.runs) records.AddRun(first, count);
    EXPECT_EQ(records.Text(), c.text);
  }
  RecordRuns odd;
  for (int64_t n = 1; n < 2000000; n += 2) odd.Add(n);
  EXPECT_EQ(odd.Text(), "records 1, 3, 5, 7, 9, 11, 13, 15, 17, 19 and 999990 others");
}

}  // namespace
}  // namespace quizday
