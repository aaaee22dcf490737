#include "transfer/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"
#include "transfer/csv_reader.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::FileSizeLimit;
using testing::OtherProcess;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

// An import of the whole text; the problems as "line: reason" lines.
struct Imported {
  ImportReport report;
  std::string problems;
};
Imported Import(FileTable& files, std::string_view text,
                ImportOptions options = {}) {
  Imported result;
  ByteInput input(text);
  result.report = ImportQuestions(
      files, input, options, [&](const ImportProblem& problem) {
        result.problems += std::to_string(problem.line) + ": " + problem.reason + "\n";
      });
  return result;
}

std::string Export(FileTable& files) {
  std::string out;
  ExportQuestions(files, [&](std::string_view text) { out += text; });
  return out;
}

// Every file of the directory with its bytes and modification time.
std::map<std::string, std::pair<std::string, int64_t>> Snapshot() {
  std::map<std::string, std::pair<std::string, int64_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    stat(name.c_str(), &st);
    files[name] = {ReadFile(name),
                   st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
  }
  return files;
}

TEST(TransferTest, ExportWritesLiveRecordsInOrderAndChangesNothing) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName,
            Record("First?", "One") + Record("", "") +  // deleted
                Record(" Gone?", "kept answer") +        // deleted too
                Record(std::string("Third?\0\0 ", 9), "Three, \"3\"") +
                std::string(50, 'x'));  // a piece packing would drop
  WriteFile(kSequenceFileName, " 1 \r\n\r\n\r\n\r\n\r\n\r\n");
  const auto before = Snapshot();
  FileTable files;
  EXPECT_EQ(Export(files),
            "question,answer\r\n"
            "First?,One\r\n"
            "Third?,\"Three, \"\"3\"\"\"\r\n");
  EXPECT_FALSE(files.IsOpen(1));
  EXPECT_EQ(Snapshot(), before);
}

TEST(TransferTest, ExportOfAMissingFileIsError53AndCreatesNothing) {
  ScopedTempDir dir;
  FileTable files;
  EXPECT_EQ(ErrorOf([&] { Export(files); }), 53);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TransferTest, ImportAppendsValidRowsAfterTheRecordsThere) {
  ScopedTempDir dir;
  const std::string old = Record("Old?", "old");
  WriteFile(kQuestionFileName, old);
  chmod(kQuestionFileName, 0640);
  FileTable files;
  const Imported result =
      Import(files, "Question,Answer\nNew?,\"a, b\"\n\"Smile ☺\",\r\nold?,dup\n");
  EXPECT_EQ(result.problems, "");
  EXPECT_EQ(result.report.imported, 2);
  EXPECT_EQ(result.report.duplicates, 1);
  EXPECT_FALSE(files.IsOpen(1));
  EXPECT_EQ(ReadFile(kQuestionFileName),
            old + Record("New?", "a, b") + Record("Smile \x01", ""));
  struct stat st {};
  stat(kQuestionFileName, &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the mode stays
  EXPECT_EQ(std::filesystem::exists(kWorkFileName), false);
}

TEST(TransferTest, ImportAppendsNothingOnAnyRejection) {
  ScopedTempDir dir;
  const std::string content = Record("Old?", "old");
  for (const char* csv : {"q,a\nbad\n", "q,a\n,empty\n", "q,a\n q,a\n",
                          "q,a\n\"x\ny\",a\n", "q,a\n€,a\n", "q,a\nq,\"a\n"}) {
    WriteFile(kQuestionFileName, content);
    FileTable files;
    const Imported result = Import(files, csv);
    EXPECT_EQ(result.problems.substr(0, 3), "2: ") << csv;
    EXPECT_TRUE(result.report.rejected);
    EXPECT_EQ(result.report.imported, 0);
    EXPECT_EQ(ReadFile(kQuestionFileName), content) << csv;
    EXPECT_EQ(std::filesystem::exists(kWorkFileName), false);
  }
  // A rejected import into no file leaves no file.
  std::filesystem::remove(kQuestionFileName);
  FileTable files;
  EXPECT_TRUE(Import(files, "q,a\nbad\n").report.rejected);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TransferTest, SkipBadAddsTheGoodRowsOfAnImportOfManyBlocks) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("Old?", "old"));
  std::string csv, expected = Record("Old?", "old");
  for (int i = 1; i <= 10000; ++i) {
    const std::string number = std::to_string(i);
    const std::string q = "Question " + number + "?";
    csv += (i % 1000 == 0 ? "" : q) + ",A" + number + "\n";
    if (i % 1000 != 0) expected += Record(q, "A" + number);
  }
  ImportOptions options;
  options.skip_bad = true;
  FileTable files;
  const Imported result = Import(files, csv, options);
  EXPECT_EQ(result.report.imported, 9990);
  EXPECT_EQ(result.report.bad, 10);
  EXPECT_EQ(result.problems.substr(0, 29), "1000: the question is empty\n2");
  EXPECT_EQ(ReadFile(kQuestionFileName), expected);
}

TEST(TransferTest, AReaderKeepsSeeingTheOldFileWhole) {
  ScopedTempDir dir;
  const std::string old = Record("Old?", "old");
  WriteFile(kQuestionFileName, old);
  const int reader = open(kQuestionFileName, O_RDONLY);  // a bulletin run
  FileTable files;
  EXPECT_EQ(Import(files, "New?,new\n").report.imported, 1);
  char bytes[700];
  EXPECT_EQ(pread(reader, bytes, sizeof bytes, 0), 300);
  EXPECT_EQ(std::string(bytes, 300), old);
  close(reader);
  EXPECT_EQ(ReadFile(kQuestionFileName), old + Record("New?", "new"));
}

TEST(TransferTest, AStaleWorkFileOrALinkInItsPlaceIsNotWrittenThrough) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("Old?", "old"));
  WriteFile("victim", "keep me");
  std::filesystem::create_symlink("victim", kWorkFileName);
  FileTable files;
  EXPECT_EQ(Import(files, "New?,new\n").report.imported, 1);
  EXPECT_EQ(ReadFile("victim"), "keep me");
  EXPECT_EQ(ReadFile(kQuestionFileName),
            Record("Old?", "old") + Record("New?", "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(kWorkFileName));
}

TEST(TransferTest, ImportRefusesAFileEndingInAPiece) {
  ScopedTempDir dir;
  const std::string content = Record("Old?", "old") + std::string(50, 'x');
  WriteFile(kQuestionFileName, content);
  FileTable files;
  const Imported result = Import(files, "q,a\n");
  EXPECT_EQ(result.problems,
            "0: QUIZDAY.DBF ends in a piece of 50 bytes, shorter than a "
            "record; pack the file first (EDIT, then Q)\n");
  EXPECT_TRUE(result.report.rejected);
  EXPECT_EQ(ReadFile(kQuestionFileName), content);
}

TEST(TransferTest, ExportThenImportGivesBackTheSameBytes) {
  ScopedTempDir dir;
  // Every byte but zero, and fields that end in neither a blank nor a zero.
  std::string tricky_question, tricky_answer;
  for (int b = 1; b <= 150; ++b) tricky_question.push_back(static_cast<char>(b));
  for (int b = 151; b <= 255; ++b) tricky_answer.push_back(static_cast<char>(b));
  const std::string records =
      Record("Plain?", "yes") + Record(tricky_question, tricky_answer) +
      Record("\"Quoted\", with commas,", " leading blank") +
      Record(std::string(150, 'q'), std::string(150, 'a')) +
      Record("Tom &amp; Jerry; &#39;", "&quot;") + Record("No answer", "");
  std::filesystem::create_directory("from");
  std::filesystem::create_directory("to");
  WriteFile("from/QUIZDAY.DBF", records);

  std::string csv;
  {
    std::filesystem::current_path("from");
    FileTable files;
    csv = Export(files);
    std::filesystem::current_path("..");
  }
  std::filesystem::current_path("to");
  FileTable files;
  const Imported result = Import(files, csv);
  EXPECT_EQ(result.problems, "");
  EXPECT_EQ(result.report.imported, 6);
  EXPECT_EQ(ReadFile(kQuestionFileName), records);
  std::filesystem::current_path("..");
}

// Duplicates told at once (the default memory) and told after the input
// through scratch files (little memory: from the first question on, from
// midway through the file's questions, from midway through the input) give
// the same file, report and problems. Several thousand rows, so that the
// rows moved up span blocks and the questions fall in every part.
TEST(TransferTest, ImportGivesTheSameFileAndReportHoweverDuplicatesAreTold) {
  ScopedTempDir dir;
  auto question = [](int n) {
    return "Question " + std::to_string(n) + " of " +
           std::string(static_cast<size_t>(n % 90), 'x') + "?";
  };
  auto old_file = [&](int count) {
    std::string records;
    for (int n = 1; n <= count; ++n) records += Record(question(n), "old");
    if (count > 0) records += Record(question(1), "again");  // repeated there
    return records;
  };
  // Rows n1..n2, each `every`-th one a repeat of row n - `back` (below 1: of
  // the file's question -n), written with other case and punctuation.
  auto rows = [&](int from, int to, int every, int back) {
    std::string csv;
    for (int n = from; n <= to; ++n) {
      if (every > 0 && n % every == 0) {
        std::string q = question(std::abs(n - back));
        for (char& c : q) c = static_cast<char>(std::toupper(c));
        csv += "\"" + q.substr(0, q.size() - 1) + " !\",repeat\n";
      } else {
        csv += question(n) + ",A" + std::to_string(n) + "\n";
      }
    }
    return csv;
  };
  // Typographic quotes, mapped, in a row that is dropped before any kept
  // row has them, and the same in a kept row after it.
  const std::string mapped =
      "Plain question?,x\n\xE2\x80\x9CPlain\xE2\x80\x9D question,x\n"
      "Tom\xE2\x80\x99s cat?,x\n\xE2\x80\x9CNew\xE2\x80\x9D one?,x\n"
      "toms CAT,x\n";
  struct Case {
    const char* name;
    int old_records;
    std::string csv;
    ImportOptions options;
    int64_t imported, duplicates;
  };
  ImportOptions skip_bad;
  skip_bad.skip_bad = true;
  const Case cases[] = {
      {"none", 3, rows(1001, 9000, 0, 0), {}, 8000, 0},
      {"within the input", 3, rows(1001, 9000, 7, 500) + rows(1001, 1003, 0, 0),
       {}, 6930, 1073},
      {"against the file", 400, rows(1, 8000, 1, 0), {}, 7600, 400},
      // Rows wait a few rows for their verdicts: a repeat of the row just
      // before, and of rows as far back as the wait and one further.
      {"close behind", 0,
       rows(1, 2000, 5, 1) + rows(2001, 4000, 5, 16) + rows(4001, 6000, 5, 17), {},
       4800, 1200},
      {"all", 3000, rows(1, 3000, 0, 0) + rows(1, 3000, 1, 0), {}, 0, 6000},
      {"mapped", 0, mapped + rows(1, 900, 3, 2), {}, 603, 302},
      {"skipping bad rows", 300, rows(1, 2000, 5, 250) + ",empty\n" +
       rows(2001, 2500, 0, 0), skip_bad, 2151, 349},
      {"rejected", 300, rows(1, 2000, 5, 250) + ",empty\n", {}, 0, 349},
  };
  for (const Case& c : cases) {
    Imported reference;
    std::string reference_file;
    for (size_t memory : {DuplicateFinder::kDefaultMemory, size_t{0},
                          size_t{1500}, size_t{30000}}) {
      SCOPED_TRACE(std::string(c.name) + ", memory " + std::to_string(memory));
      std::filesystem::remove(kQuestionFileName);
      const std::string old = old_file(c.old_records);
      if (c.old_records > 0) WriteFile(kQuestionFileName, old);
      ImportOptions options = c.options;
      options.duplicate_memory = memory;
      FileTable files;
      const Imported result = Import(files, c.csv, options);
      const std::string file = ReadFile(kQuestionFileName);
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{kQuestionFileName});
      if (memory == DuplicateFinder::kDefaultMemory) {
        EXPECT_EQ(result.report.imported, c.imported);
        EXPECT_EQ(result.report.duplicates, c.duplicates);
        EXPECT_EQ(file.size(), old.size() + static_cast<size_t>(c.imported) * 300);
        reference = result;
        reference_file = file;
        continue;
      }
      EXPECT_EQ(result.report.Lines(), reference.report.Lines());
      EXPECT_EQ(result.report.rejected, reference.report.rejected);
      EXPECT_EQ(result.problems, reference.problems);
      EXPECT_TRUE(file == reference_file);
    }
  }
}

TEST(TransferTest, ImportIsRefusedWhileAnotherRunCanWrite) {
  ScopedTempDir dir;
  const std::string content = Record("Old?", "old");
  WriteFile(kQuestionFileName, content);
  OtherProcess editor([](FileTable& files) {
    files.OpenRecordFile(kQuestionFileName, 1);  // as start-up opens it
    return std::vector<int>{0};
  });
  ASSERT_EQ(editor.Report(), std::vector<int>{0});
  FileTable files;
  EXPECT_EQ(ErrorOf([&] { Import(files, "q,a\n"); }), 70);
  EXPECT_EQ(ReadFile(kQuestionFileName), content);
}

TEST(TransferTest, ImportOnAFullDiskLeavesTheOldFileAndNoWorkFile) {
  ScopedTempDir dir;
  const std::string content = Record("Old?", "old");
  WriteFile(kQuestionFileName, content);
  std::string csv;
  for (int i = 0; i < 20000; ++i) csv.append("q").append(std::to_string(i)).append(",a\n");
  int error;
  {
    FileSizeLimit limit(content.size() + 5000 * 300 + 100);
    FileTable files;
    error = ErrorOf([&] { Import(files, csv); });
  }
  EXPECT_EQ(error, 61);
  EXPECT_EQ(ReadFile(kQuestionFileName), content);
  EXPECT_EQ(std::filesystem::exists(kWorkFileName), false);
}

}  // namespace
}  // namespace quizday
