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

// Alternates the door would take as one.
TEST(FileCheckTest, AnswersWhoseAlternatesFoldToOne) {
  struct Case {
    const char* answer;
    bool noted;
  };
  for (const Case& c : {Case{"Paris / paris.", true}, Case{"Four / 4", true},
                        Case{"The Nile / Nile", true}, Case{"Four / 5", false},
                        Case{"AC/DC", false}, Case{"Paris", false}}) {
    SCOPED_TRACE(c.answer);
    ScopedTempDir dir;
    const std::string text = CheckOf(Record("Question?", c.answer)).Text();
    EXPECT_EQ(text.find("alternates are the same") != std::string::npos, c.noted) << text;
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

}  // namespace
}  // namespace quizday
