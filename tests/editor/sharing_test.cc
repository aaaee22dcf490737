// The search holds QUIZDAY.DBF so that others may not read it, packing so that
// others may not write it; a bulletin run from cron meets those restrictions.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "program_fixture.h"
#include "store/file_table.h"

namespace quizday {
namespace {

using testing::ProgramTest;
using testing::ReadFile;
using testing::Record;

// Runs the built program headless in the current directory; its exit status.
int RunBinary(const std::string& word) {
  const char* binary = std::getenv("QUIZDAY_BINARY");
  if (binary == nullptr) return -1;
  const std::string command =
      std::string("'") + binary + "' " + word + " > out.txt 2> err.txt < /dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SharingTest : public ProgramTest {
 protected:
  void SetUp() override {
    if (std::getenv("QUIZDAY_BINARY") == nullptr) GTEST_SKIP() << "QUIZDAY_BINARY not set";
    MakeFiles({Record("Q1", "A1"), Record("Q2", "A2")}, " 2 ");
    dbf_ = ReadFile("QUIZDAY.DBF");
    seq_ = ReadFile("QUIZDAY.SEQ");
  }
  std::string dbf_, seq_;
};

TEST_F(SharingTest, ABulletinDuringASearchIsRefusedAndChangesNothing) {
  FileTable search;
  search.OpenRecordFile("QUIZDAY.DBF", 1, Sharing::kDenyRead);
  for (const std::string word : {"SEQUENCE", "RANDOM"}) {
    EXPECT_EQ(RunBinary(word), 70) << word;
    EXPECT_EQ(ReadFile("err.txt"),
              "quizday: QUIZDAY.DBF: 70 Permission Denied (held by another quizday run: "
              "a search in the editor, which lets nobody read the file; run again "
              "once it ends)\n");
    EXPECT_FALSE(std::filesystem::exists("QUIZDAY.QUE")) << word;
    EXPECT_EQ(ReadFile("QUIZDAY.SEQ"), seq_);
    EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf_);
  }
}

// IMPORT, which lets nobody write the file while it works, is refused by an
// editor that only browses (and so may write), and says so.
TEST_F(SharingTest, ImportWhileTheEditorBrowsesNamesTheEditor) {
  FileTable browsing;
  browsing.OpenRecordFile("QUIZDAY.DBF", 1);
  EXPECT_EQ(RunBinary("IMPORT"), 70);
  EXPECT_EQ(ReadFile("err.txt"),
            "quizday: QUIZDAY.DBF: 70 Permission Denied (held by another quizday run: "
            "one that has the file open for writing, such as the editor; run again "
            "once it ends)\n");
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf_);
}

TEST_F(SharingTest, ABulletinDuringPackingStillReadsTheOldFile) {
  FileTable packing;
  packing.OpenRecordFile("QUIZDAY.DBF", 2, Sharing::kDenyWrite);
  EXPECT_EQ(RunBinary("SEQUENCE"), 0) << ReadFile("err.txt");
  EXPECT_NE(ReadFile("QUIZDAY.QUE").find("Q2"), std::string::npos);
  EXPECT_EQ(ReadFile("QUIZDAY.DBF"), dbf_);
}

TEST_F(SharingTest, PackingWhileAnotherRunHoldsTheFileIs70AndKeepsIt) {
  FileTable other_run;
  other_run.OpenRecordFile("QUIZDAY.DBF", 1);
  keys.Type("DxxQ");  // a deleted record that packing would drop
  EXPECT_EQ(Run("EDIT"), 70);
  const std::string after = ReadFile("QUIZDAY.DBF");
  EXPECT_EQ(after.size(), dbf_.size());
  EXPECT_EQ(after.substr(300), dbf_.substr(300));
  EXPECT_FALSE(std::filesystem::exists("tempfile"));
}

}  // namespace
}  // namespace quizday
