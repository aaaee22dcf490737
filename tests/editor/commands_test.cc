// Add, edit, search and packing, started from the browse screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "console/console.h"
#include "console/errors.h"
#include "program_fixture.h"

namespace quizday {
namespace {

using testing::kEsc;
using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;

class EditorCommandTest : public ProgramTest {
 protected:
  void MakeRecords(int n) { MakeFiles(NumberedRecords(n), " 1 "); }
  std::string StoredRecord(int n) { return ReadFile("QUIZDAY.DBF").substr(static_cast<size_t>(n - 1) * 300, 300); }
  // The first screen shown at a key wait whose row holds the text.
  const Screen* ShownWith(int row, const std::string& text) {
    for (const Screen& screen : shown) {
      if (Row(screen, row) == text) return &screen;
    }
    return nullptr;
  }
};

TEST_F(EditorCommandTest, AddAppendsRecordsUntilEsc) {
  MakeRecords(10);
  keys.Type("Aone\r1\r\rtwo\r2\r");
  PressExtended(scan::kDown);  // any key but Esc goes on adding
  keys.Type("three\r3\r");
  keys.Type(kEsc);
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  const Screen* add = ShownWith(1, "ADD Mode:");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(Row(*add, 3), "Record Number:  11        Return ALONE Aborts!");
  EXPECT_EQ(add->CellAt(3, 1).foreground, 7);
  EXPECT_EQ(add->CellAt(3, 46), (Cell{'!', 11, 1, true}));
  EXPECT_EQ(Row(*add, 5), "New Question     :");
  EXPECT_EQ(ReadFile("QUIZDAY.DBF").size(), 13u * 300);
  EXPECT_EQ(StoredRecord(11), Record("one", "1"));
  EXPECT_EQ(StoredRecord(13), Record("three", "3"));
  EXPECT_EQ(Row(shown.back(), 3), "Number Of Records :  13    Current Record:      13");
}

TEST_F(EditorCommandTest, AnEmptyLineEndsAddingAndWritesNothing) {
  for (const std::string& typed : {std::string("A\r"), std::string("Aquestion\r\r")}) {
    MakeRecords(2);
    keys.Type(typed);
    keys.Type(kEsc);
    ASSERT_EQ(Run("EDIT"), 0);
    EXPECT_EQ(ReadFile("QUIZDAY.DBF").size(), 600u) << typed;
  }
  MakeFiles({});
  keys.Type("Afirst\rans\r");
  keys.Type(kEsc);
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), Record("first", "ans"));
}

TEST_F(EditorCommandTest, EditStoresFixedWidthFieldsAndEnterKeepsThem) {
  MakeRecords(3);
  keys.Type("G2\rE\r\r\r");  // Enter alone at both prompts and at "Press Return!"
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(StoredRecord(2), Record("Question 2", "Answer 2"));
  const Screen* edit = ShownWith(4, "Question         :");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(Row(*edit, 1), "Edit Mode: Record Number:  2        Return Saves The Field!");
  EXPECT_EQ(edit->CellAt(1, 59), (Cell{'!', 11, 1, true}));

  MakeRecords(3);
  keys.Type("G3\rE" + std::string(200, 'q') + "\rabc\r");
  keys.Type("a,b\r\r");  // a comma at "Press Return!" asks again
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(StoredRecord(3), std::string(150, 'q') + "abc" + std::string(147, ' '));
  EXPECT_NE(ShownWith(LastShown().cursor_row() - 1, "Redo from start"), nullptr);
}

TEST_F(EditorCommandTest, EditOfAnEmptyFileWritesRecord1) {
  MakeFiles({});
  keys.Type("Ehello\r\r\r");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), "hello" + std::string(145, ' ') + std::string(150, '\0'));
}

TEST_F(EditorCommandTest, AnEditWithNothingTypedWritesNothing) {
  // Writing the record back as read would undo another editor's change.
  MakeRecords(3);
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "QUIZDAY.DBF", long_ago, 0), 0);
  keys.Type("G2\rE\r\r\r");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  struct stat st {};
  ASSERT_EQ(stat("QUIZDAY.DBF", &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(EditorCommandTest, AddIsRefusedOnAFileOfTheLastRecordNumber) {
  MakeRecords(0);
  const auto last = static_cast<uintmax_t>(kLastRecordNumber);
  std::filesystem::resize_file("QUIZDAY.DBF", last * kRecordSize);  // sparse
  keys.Type("Aquestion\ranswer\r");
  keys.Type(kEsc);
  keys.Type(kEsc);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("EDIT"), kOverflow);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::filesystem::file_size("QUIZDAY.DBF"), last * kRecordSize);
  EXPECT_EQ(Row(3), "QUIZDAY.DBF Holds 16,777,216 Records, The Most It Can - Nothing Added!");
  EXPECT_EQ(Row(10), " 06 Overflow");
  EXPECT_NE(errors.find("quizday: QUIZDAY.DBF Holds 16,777,216 Records"), std::string::npos);
}

TEST_F(EditorCommandTest, RecordsPastTheLastNumberAreNamedAtTheStart) {
  for (uintmax_t records : {static_cast<uintmax_t>(kLastRecordNumber),
                            static_cast<uintmax_t>(kLastRecordNumber) + 1}) {
    MakeRecords(0);
    std::filesystem::resize_file("QUIZDAY.DBF", records * kRecordSize);
    shown.clear();
    keys.Type(kEsc);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Run("EDIT"), 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const bool past = static_cast<double>(records) > kLastRecordNumber;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(Row(shown.front(), 15),
              past ? "Records Past 16,777,216 In QUIZDAY.DBF Cannot Be Reached!" : "");
    EXPECT_EQ(errors.find("Cannot Be Reached") != std::string::npos, past);
  }
}

TEST_F(EditorCommandTest, SearchStopsAtEveryMatchAndHighlightsIt) {
  MakeFiles({Record("  Capital of France?  ", " Paris "), Record("aaa", "")});
  // Each search: the text, Enter at each match, a key after "Finished".
  keys.Type("Sparis\r\rx");
  keys.Type("S?P\r\rx");
  keys.Type("Saa\r\r\rx");  // positions 1 and 2 of "aaa"
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  std::vector<const Screen*> matches;
  for (const Screen& screen : shown) {
    if (Row(screen, 11) == "Enter To Continue OR (Q)uit Searching. . .") matches.push_back(&screen);
  }
  ASSERT_EQ(matches.size(), 4u);
  const Screen& paris = *matches[0];
  EXPECT_EQ(Row(paris, 1), "Capital of France?PARIS");
  EXPECT_EQ(paris.CellAt(1, 19).foreground, 15);
  EXPECT_EQ(paris.CellAt(1, 18).foreground, 7);
  EXPECT_EQ(Row(paris, 5), "Record Number : 1");
  EXPECT_EQ(Row(paris, 7), "Search: PARIS");
  EXPECT_EQ(Row(paris, 9), "Searching . . .");
  EXPECT_EQ(Row(*matches[1], 1), "Capital of France?Paris");  // ?P at 18
  EXPECT_EQ(matches[1]->CellAt(1, 18).foreground, 15);
  EXPECT_EQ(Row(*matches[2], 5), "Record Number : 2");
  EXPECT_EQ(matches[2]->CellAt(1, 1).foreground, 15);
  EXPECT_EQ(matches[3]->CellAt(1, 1).foreground, 7);
  EXPECT_EQ(matches[3]->CellAt(1, 2).foreground, 15);
  const Screen* finished = ShownWith(12, "Finished. . .Return !");
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(Row(*finished, 1), "");  // something was found
}

TEST_F(EditorCommandTest, HighlightPlacementAtTheEndOfRow1) {
  struct Case {
    std::string search;
    int row, column;
  };
  std::string question(78, '.');
  question += "XYZ";  // X at 79, Y at 80, Z at 81
  for (const Case& c : {Case{"Y", 1, 80}, Case{"Z", 2, 1}, Case{"XYZ", 2, 1}}) {
    MakeFiles({Record(question, "")});
    shown.clear();
    keys.Type("S" + c.search + "\r\rx");
    keys.Type(kEsc);
    ASSERT_EQ(Run("EDIT"), 0);
    const Screen* at_match = ShownWith(11, "Enter To Continue OR (Q)uit Searching. . .");
    ASSERT_NE(at_match, nullptr);
    const Screen& match = *at_match;
    EXPECT_EQ(match.CellAt(c.row, c.column).foreground, 15) << c.search;
    EXPECT_EQ(match.CellAt(c.row, c.column).byte, c.search[0]) << c.search;
  }
}

TEST_F(EditorCommandTest, QuitAtAMatchShowsThatRecord) {
  MakeRecords(5);
  keys.Type("Squestion 4\rq");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(CurrentRecordShown(shown.back()), "      4");
}

// The file is read in blocks of about 1 MiB (3,495 records): the records
// found past the first block keep their numbers.
TEST_F(EditorCommandTest, SearchNumbersRecordsPastTheFirstBlock) {
  MakeRecords(8000);
  keys.Type("Squestion 3496\r\rx");
  keys.Type("Sanswer 7999\rq");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  const Screen* first = ShownWith(5, "Record Number : 3496");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Row(*first, 1), "QUESTION 3496Answer 3496");  // the match upper-cased
  EXPECT_EQ(CurrentRecordShown(shown.back()), "  7,999");
}

TEST_F(EditorCommandTest, NoMatchAndEmptySearchText) {
  MakeRecords(2);
  keys.Type("Snowhere\r");
  keys.Type("x");  // the key after "Finished"
  keys.Type("S\r");
  keys.Type(kEsc);
  ASSERT_EQ(Run("EDIT"), 0);
  const Screen* finished = ShownWith(12, "Finished. . .Return !");
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(Row(*finished, 1), "No Match Found");
  // An empty text goes back at once; the search screen's words stay where the
  // browse screen does not write.
  EXPECT_EQ(Row(shown.back(), 5), "Question: String To Search For!");
}

TEST_F(EditorCommandTest, PackingKeepsTheOrderAndCountsTheKept) {
  MakeRecords(5);
  keys.Type("G2\rDxx");
  keys.Type("G4\rDxx");
  keys.Type("Q");
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), Record("Question 1", "Answer 1") +
                                         Record("Question 3", "Answer 3") +
                                         Record("Question 5", "Answer 5"));
  EXPECT_FALSE(std::filesystem::exists("tempfile"));
  const Screen& before_summary = cleared.at(cleared.size() - 2);
  EXPECT_EQ(Row(before_summary, 3), "Running Maintenance, Collecting Stats, Please Wait . . .");
  EXPECT_EQ(Row(before_summary, 20), "Total Questions Packed:  3");
  EXPECT_EQ(before_summary.cursor_row(), 21);
  EXPECT_EQ(before_summary.cursor_column(), 1);
  const Screen& summary = LastShown();
  EXPECT_EQ(Row(summary, 2), "Total Minutes Used       :   0.00");
  EXPECT_EQ(Row(summary, 5), "Thanks For The Support!");
  EXPECT_EQ(Row(summary, 7), "Press A Key Or Wait . . .");
  EXPECT_EQ(Row(summary, 9), "Quizday - V1.0 - Written By: Tolvane");
  EXPECT_EQ(summary.CellAt(1, 1).foreground, 15);  // BrightPair in force
}

// Runs of kept records, and deleted ones, across several blocks of the old
// file come out in order and whole.
TEST_F(EditorCommandTest, PackingKeepsEveryBlock) {
  std::vector<std::string> records = NumberedRecords(8000);
  std::string kept;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i % 3 == 1 || (i >= 3400 && i < 3600)) {
      records[i] = Record(" deleted " + std::to_string(i), "x");
    } else {
      kept += records[i];
    }
  }
  MakeFiles(records, " 1 ");
  testing::WriteFile("QUIZDAY.DBF", ReadFile("QUIZDAY.DBF") + "a piece of a record");
  keys.Type("Q");
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), kept);
}

TEST_F(EditorCommandTest, PackingDropsLeadingBlanksAndPieces) {
  MakeFiles({Record(" leading blank", "answer"), Record("kept", ""), Record("x", "y")});
  testing::WriteFile("QUIZDAY.DBF", ReadFile("QUIZDAY.DBF") + std::string(50, 'z'));
  testing::WriteFile("tempfile", std::string(3000, 'S'));  // left by a cut-short run
  keys.Type("Q");
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), Record("kept", "") + Record("x", "y"));
  EXPECT_FALSE(std::filesystem::exists("tempfile"));

  MakeFiles({});
  keys.Type("Q");
  ASSERT_EQ(Run("EDIT"), 0);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), "");
  const Screen& empty_packed = cleared.at(cleared.size() - 2);
  EXPECT_EQ(Row(empty_packed, 5), "Total Questions Packed:  0");
  EXPECT_EQ(empty_packed.cursor_row(), 6);
  EXPECT_EQ(empty_packed.cursor_column(), 1);
}

}  // namespace
}  // namespace quizday
