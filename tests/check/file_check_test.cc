#include "check/file_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "keys/key_hash.h"
#include "round/round_file.h"
#include "round/round_scan.h"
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

// CHECK of a board with these records, its QUIZDAY.SEQ at record 1, read
// by `threads` threads (0: as many as the file's size is worth).
CheckReport CheckOf(const std::string& records, int threads = 0,
                    const RoundLimits* round_limits = nullptr) {
  WriteFile(kQuestionFileName, records);
  WriteFile(kSequenceFileName, Seq(" 1 "));
  FileTable files;
  return CheckQuestionFiles(files, threads, round_limits);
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
// its length, wherever the pieces of the file begin and end, and whichever
// threads read them.
TEST(FileCheckTest, RepeatsInARowAreOneGroup) {
  struct Case {
    int before;  // other records first
    int times;
  };
  // 873 records make a piece of the file.
  for (const int threads : {1, 4}) {
    for (const Case& c : {Case{0, 2}, Case{0, 3}, Case{5, 3}, Case{871, 3}, Case{872, 4},
                          Case{872, 1800}}) {
      SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.times) + ", " +
                   std::to_string(threads) + " threads");
      ScopedTempDir dir;
      std::string records;
      for (int n = 1; n <= c.before; ++n) {
        records += Record("Other question " + std::to_string(n) + "?", "x");
      }
      for (int n = 0; n < c.times; ++n) records += Record("Again?", "yes");
      const std::vector<std::string> lines = Lines(CheckOf(records, threads));
      const int first = c.before + 1, last = c.before + c.times;
      const std::string expected =
          "note: The same question (ignoring case, blanks and punctuation): " +
          (c.times == 2 ? "records " + std::to_string(first) + ", " + std::to_string(last)
                        : "records " + std::to_string(first) + "-" + std::to_string(last));
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
          << ::testing::PrintToString(lines);
    }
  }
}

// Read by several threads, the pieces of a file are counted in the file's
// order and a question repeated in pieces far apart is found: the report is
// the one a single thread gives.
TEST(FileCheckTest, ThreadsReportAsOneDoes) {
  ScopedTempDir dir;
  std::string records;
  for (int n = 1; n <= 6000; ++n) {
    if (n % 7 == 0) {
      records += Record(" deleted", "");  // a record whose first byte is a blank
    } else if (n % 500 == 0) {
      records += Record("Asked again and again?", "yes");
    } else if (n % 1001 == 0) {
      records += Record("Long " + Words(120) + "?", "&amp; so on");
    } else {
      records += Record("Question " + std::to_string(n) + "?", "answer");
    }
  }
  const std::string one = CheckOf(records, 1).Text();
  EXPECT_NE(one.find("records 500, 1000, 1500"), std::string::npos) << one;
  EXPECT_NE(one.find("Deleted, shown and chosen as empty until packing removes them: "
                     "records 7, 14, 21"),
            std::string::npos)
      << one;
  for (const int threads : {2, 4}) EXPECT_EQ(CheckOf(records, threads).Text(), one) << threads;
}

// With a round of SHUFFLE begun, the records are looked at as the round's
// questions are counted, in one pass: the report is the one without the
// round but for the round's line, however many threads read the file's
// pieces, many pieces to a thread's share, and with the round's asked keys
// held, left in the round file and joined (the repeated questions then
// found beside the join), or none asked yet.
TEST(FileCheckTest, CountingTheRoundReadsTheFileForTheRest) {
  ScopedTempDir dir;
  std::string records;
  std::vector<uint64_t> listed;
  int64_t asked = 0, left = 0;
  const int64_t count = 3 * kChunkRecords + 10;
  for (int64_t n = 1; n <= count; ++n) {
    std::string record;
    if (n % 7 == 0) {
      record = Record(" deleted", "");
    } else if (n % 20000 == 0) {
      record = Record("Asked again and again?", "yes");
    } else if (n % 9001 == 0) {
      record = Record("Long " + Words(120) + "?", "&amp; so on");
    } else {
      record = Record("Question " + std::to_string(n) + "?", "answer");
    }
    records += record;
    if (record[0] != ' ' && n % 3 == 0) listed.push_back(QuestionKey(record.data()));
  }
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  // A question repeated is asked in each of its records.
  for (size_t at = 0; at < records.size(); at += kRecordSize) {
    if (records[at] == ' ') continue;
    const bool listed_key =
        std::binary_search(listed.begin(), listed.end(), QuestionKey(records.data() + at));
    ++(listed_key ? asked : left);
  }

  Round some_asked;
  some_asked.number = 2;
  some_asked.listed = listed;
  some_asked.shown_mark = 1;  // its last question never shown, so not asked
  Round none_asked = some_asked;
  none_asked.listed.clear();
  const std::string kept_count = std::to_string(count - count / 7);
  for (const int threads : {1, 4}) {
    std::filesystem::remove(kRoundFileName);
    const std::string without = CheckOf(records, threads).Text();
    ASSERT_NE(without.find(kNoRound), std::string::npos) << without;
    ASSERT_NE(without.find("records 20000, 40000"), std::string::npos) << without;
    for (const auto& [round, line] :
         {std::pair{some_asked, "QUIZDAY.RND: round 2 of SHUFFLE, " + std::to_string(asked) +
                                    " questions of QUIZDAY.DBF asked, " +
                                    std::to_string(left) + " left"},
          std::pair{none_asked, "QUIZDAY.RND: round 2 of SHUFFLE, 0 questions of "
                                "QUIZDAY.DBF asked, " + kept_count + " left"}}) {
      WriteFile(kRoundFileName, EncodeRound(round));
      std::string expected = without;
      expected.replace(expected.find(kNoRound), std::strlen(kNoRound), line);
      EXPECT_EQ(CheckOf(records, threads).Text(), expected) << threads << " threads";
      RoundLimits joined;
      joined.listed_held = 0;
      joined.late_rereads = 0;
      EXPECT_EQ(CheckOf(records, threads, &joined).Text(), expected)
          << threads << " threads, joined";
    }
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
