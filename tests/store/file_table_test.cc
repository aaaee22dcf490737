/*
 * Exercises the table of numbered files that the program reads and writes through, using real
 * files in a temporary folder. Record files move fixed blocks of 300 bytes through the shared
 * RecordBuffer, and text files are read or written in order under their own line rules. Failures
 * arrive as QuizdayError numbers, which ErrorOf turns into plain integers to compare. Several
 * tests provoke refusals by the system itself, with permissions, handle limits and file size
 * limits, and then check that the table is left in a usable state.
 */
#include "store/file_table.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/store_test_support.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::ErrorOf;
using testing::ReadFile;
using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

// Copies by iterators so that zero bytes are kept and the result has the buffer's full length.
std::string BufferText(const FileTable& files) {
  return {files.RecordBuffer.bytes.begin(), files.RecordBuffer.bytes.end()};
}

std::string Zeros(size_t count) { return std::string(count, '\0'); }

TEST(QuestionFileTest, ReadsRecordsRoundedHalfToEvenAndZerosPastTheEnd) {
  ScopedTempDir dir;
  const std::string r1 = Record("one", "1"), r2 = Record("two", "2"),
                    r3 = Record("three", "3"), tail(50, 'x');
  WriteFile(kQuestionFileName, r1 + r2 + r3 + tail);
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  // The length is in bytes: three records of 300 and a tail of 50.
  EXPECT_EQ(files.FileLength(1), 950);

  // Halves go to the even neighbour: 1.5 and 2.5 both read record 2, and 3.5 reads record 4. That
  // record starts at byte 900, where just 50 bytes are left, so zeros fill the other 250.
  struct Case {
    double number;
    std::string expected;
  } cases[] = {
      {1, r1},
      {1.4, r1},
      {1.5, r2},
      {2.5, r2},
      {3, r3},
      {3.5, tail + Zeros(250)},  // record 4, cut short
      {4, tail + Zeros(250)},
      {5, Zeros(300)},
      {1e30, Zeros(300)},  // beyond any file offset
  };
  for (const Case& c : cases) {
    // The marks make leftovers visible: a read that filled just part of the buffer would leave
    // some of them behind.
    files.RecordBuffer.bytes.fill('?');
    files.ReadRecord(1, c.number);
    EXPECT_EQ(BufferText(files), c.expected) << "record " << c.number;
  }
}

TEST(QuestionFileTest, RecordNumbersBelowOneAreError63) {
  ScopedTempDir dir;
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  // 0.5 is refused because it rounds to the even 0, and -0.4 rounds to 0 as well. NaN needs care
  // in the range test, since comparing it with 1 by less-than gives false.
  for (double n : {0.0, 0.5, -0.4, -1.0, -1e30, std::nan("")}) {
    EXPECT_EQ(ErrorOf([&] { files.ReadRecord(1, n); }), kBadRecordNumber) << n;
    EXPECT_EQ(ErrorOf([&] { files.WriteRecord(1, n); }), kBadRecordNumber) << n;
  }
  // Reading this far out gives zeros, but writing there is refused, and the refused writes must
  // leave the file empty.
  EXPECT_EQ(ErrorOf([&] { files.WriteRecord(1, 1e30); }), kBadRecordNumber);
  EXPECT_EQ(files.FileLength(1), 0);
}

TEST(QuestionFileTest, MissingFileIsCreatedEmptyAndReadsZeros) {
  ScopedTempDir dir;
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  EXPECT_TRUE(std::filesystem::exists(kQuestionFileName));
  EXPECT_EQ(files.FileLength(1), 0);
  files.RecordBuffer.bytes.fill('?');
  files.ReadRecord(1, 1);
  EXPECT_EQ(BufferText(files), Zeros(300));
}

TEST(QuestionFileTest, OpeningNeverShortensAndWritesGoInPlaceOrAppend) {
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("a", "1") + Record("b", "2"));
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  EXPECT_EQ(files.FileLength(1), 600);

  const std::string changed = Record("B", "two");
  // WriteRecord takes its bytes from RecordBuffer, so the buffer has to be filled first. Record 2
  // covers bytes 300 to 599, which is why the length stays at 600.
  std::copy(changed.begin(), changed.end(), files.RecordBuffer.bytes.begin());
  files.WriteRecord(1, 2);
  EXPECT_EQ(files.FileLength(1), 600);
  const std::string added = Record("c", "3");
  std::copy(added.begin(), added.end(), files.RecordBuffer.bytes.begin());
  files.WriteRecord(1, 3);  // RecordCount + 1 appends exactly one record
  EXPECT_EQ(files.FileLength(1), 900);
  files.CloseFile(1);
  EXPECT_EQ(ReadFile(kQuestionFileName), Record("a", "1") + changed + added);
}

// Reads every line, then expects error 62.
std::vector<std::string> ReadAllLines(const std::string& content) {
  WriteFile("lines.txt", content);
  FileTable files;
  files.OpenTextFile("lines.txt", 2, TextMode::kInput);
  std::vector<std::string> lines;
  // The end of the file is known by the error alone, so the loop has no other way out. A different
  // error number fails the test but still stops the loop.
  for (;;) {
    try {
      lines.push_back(files.ReadTextLine(2));
    } catch (const QuizdayError& error) {
      EXPECT_EQ(error.number, kInputPastEnd);
      break;
    }
  }
  return lines;
}

TEST(QuestionFileTest, TextLineRules) {
  ScopedTempDir dir;
  using Lines = std::vector<std::string>;
  // Zero bytes are dropped before the line end is judged, so a 13, a zero and a 10 still make one
  // line end. The literals with a 26 in front of letters are split in two because a hex escape
  // takes in every hex digit that follows, and letters such as c and d would become part of it.
  struct Case {
    std::string content;
    Lines lines;
  } cases[] = {
      {"abc\r\ndef\r\n", {"abc", "def"}},
      {"abc\r\ndef", {"abc", "def"}},  // last line without a line end
      {"", {}},
      {"\r\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\rb\r", {"a", "b"}},  // 13 alone ends a line
      {"a\r\rb", {"a", "", "b"}},
      {"a\nb\nc\n", {"a\nb\nc\n"}},      // lone 10s stay in the text
      {"a\r\n\nb\r\n", {"a", "\nb"}},    // only one 10 after the 13 is skipped
      {"a\n\rb\r\nc", {"a\n\rb", "c"}},  // a 13 after a text 10 is text
      {"a\n\r\nb\r", {"a\n\r\nb"}},
      {"a\n\n\rb\r", {"a\n\n\rb"}},
      {std::string("a\0b\r\0\nc\0", 8), {"ab", "c"}},  // zero bytes dropped
      {std::string("\0\0", 2), {}},
      {"ab\x1a"
       "cd\r\nef\r\n",
       {"ab"}},  // the first 26 ends the file
      {"ab\r\x1a\n", {"ab"}},
      {"\x1a"
       "ab\r\n",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.content), c.lines) << "content: " << c.content;
  }
}

TEST(QuestionFileTest, TextLinesHaveNoLengthLimit) {
  ScopedTempDir dir;
  std::string long_line(200000, 'q');
  // A lone 10 does not end a line, so the text must come back as one piece with this byte inside
  // it.
  long_line[70000] = '\n';
  EXPECT_EQ(ReadAllLines(long_line + "\r\nend"),
            (std::vector<std::string>{long_line, "end"}));
}

TEST(QuestionFileTest, TextOutputReplacesOldContentAndEndsLinesWith13And10) {
  ScopedTempDir dir;
  WriteFile("out.txt", "old content that is longer");
  FileTable files;
  files.OpenTextFile("out.txt", 3, TextMode::kOutput);
  // The third argument asks for a line end. Without it nothing is added, so the next two texts run
  // together, and the 13 and the zero byte inside them are written unchanged.
  files.WriteFileText(3, "abc", true);
  files.WriteFileText(3, "x");
  files.WriteFileText(3, std::string("y\rz\0", 4));
  files.CloseFile(3);
  EXPECT_EQ(ReadFile("out.txt"), std::string("abc\r\nxy\rz\0", 10));

  std::string big(200000, 'b');
  files.OpenTextFile("out.txt", 3, TextMode::kOutput);
  files.WriteFileText(3, big, true);
  // Written text may wait in a buffer, so it has to be pushed out here for the file to be complete
  // while number 3 is still open.
  files.SyncFile(3);
  EXPECT_EQ(ReadFile("out.txt"), big + "\r\n");  // on disk before the close
  files.CloseAllFiles();
  EXPECT_EQ(ReadFile("out.txt"), big + "\r\n");
}

TEST(QuestionFileTest, MissingTextInputIsError53) {
  ScopedTempDir dir;
  FileTable files;
  EXPECT_EQ(ErrorOf([&] {
              files.OpenTextFile(kSequenceFileName, 2, TextMode::kInput);
            }),
            kFileNotFound);
  // A failed open must leave its number free, and opening for input must not create the file as
  // opening for records or output does.
  EXPECT_FALSE(files.IsOpen(2));
  EXPECT_FALSE(std::filesystem::exists(kSequenceFileName));
}

TEST(QuestionFileTest, FileNumbersAndModes) {
  ScopedTempDir dir;
  WriteFile("in.txt", "line\r\n");
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  files.OpenTextFile("in.txt", 2, TextMode::kInput);
  files.OpenTextFile("out.txt", 3, TextMode::kOutput);
  // All three numbers are in use while these run. 52 stands for a number outside 1 to 3 or one
  // that is not open, 55 for a number already taken, and 54 for an operation that does not suit
  // the way the file was opened.
  struct Case {
    const char* what;
    std::function<void()> action;
    int error;
  } cases[] = {
      {"open number 0", [&] { files.OpenRecordFile("x", 0); }, 52},
      {"open number 4", [&] { files.OpenTextFile("x", 4, TextMode::kOutput); },
       52},
      {"read number 4", [&] { files.ReadRecord(4, 1); }, 52},
      {"open a number in use", [&] { files.OpenRecordFile("x", 1); }, 55},
      {"record read of text", [&] { files.ReadRecord(2, 1); }, 54},
      {"record write of text", [&] { files.WriteRecord(3, 1); }, 54},
      {"line read of records", [&] { files.ReadTextLine(1); }, 54},
      {"line read of output", [&] { files.ReadTextLine(3); }, 54},
      {"text write of input", [&] { files.WriteFileText(2, "x"); }, 54},
      {"text write of records", [&] { files.WriteFileText(1, "x"); }, 54},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.action), c.error) << c.what;
  }
  files.CloseAllFiles();
  files.CloseAllFiles();  // nothing open is no failure
  files.CloseFile(2);
  // After closing, a valid number behaves like one out of range: reading, writing and asking for
  // the descriptor all give 52.
  for (int n : {1, 2, 3}) {
    EXPECT_FALSE(files.IsOpen(n));
    EXPECT_EQ(ErrorOf([&] { files.ReadRecord(n, 1); }), 52);
    EXPECT_EQ(ErrorOf([&] { files.ReadTextLine(n); }), 52);
    EXPECT_EQ(ErrorOf([&] { files.WriteFileText(n, "x"); }), 52);
    EXPECT_EQ(ErrorOf([&] { files.Descriptor(n); }), 52);
  }
}

enum class Kind { kRecord, kInput, kOutput };

// Lets a case table name the way of opening as data, so that one loop can try the combinations.
void OpenAs(FileTable& files, Kind kind, const std::string& name, int n) {
  switch (kind) {
    case Kind::kRecord:
      return files.OpenRecordFile(name, n);
    case Kind::kInput:
      return files.OpenTextFile(name, n, TextMode::kInput);
    case Kind::kOutput:
      return files.OpenTextFile(name, n, TextMode::kOutput);
  }
}

TEST(QuestionFileTest, OpeningAnOpenNameTwiceIsError55UnlessBothReadIt) {
  ScopedTempDir dir;
  // Output on either side makes the pair a conflict, whichever comes first. A record file counts
  // as a reader here although it can also be written, so it may share a name with text input or
  // another record file.
  struct Case {
    Kind first, second;
    int error;
  } cases[] = {
      {Kind::kRecord, Kind::kRecord, 0},  {Kind::kRecord, Kind::kInput, 0},
      {Kind::kInput, Kind::kInput, 0},    {Kind::kInput, Kind::kRecord, 0},
      {Kind::kOutput, Kind::kRecord, 55}, {Kind::kOutput, Kind::kInput, 55},
      {Kind::kOutput, Kind::kOutput, 55}, {Kind::kRecord, Kind::kOutput, 55},
      {Kind::kInput, Kind::kOutput, 55},
  };
  for (const Case& c : cases) {
    // Opening for output empties the file, so the content is put back for each pair.
    WriteFile("f", "content\r\n");
    FileTable files;
    OpenAs(files, c.first, "f", 1);
    EXPECT_EQ(ErrorOf([&] { OpenAs(files, c.second, "f", 2); }), c.error)
        << static_cast<int>(c.first) << " then " << static_cast<int>(c.second);
    // The same file under another spelling of its name.
    files.CloseFile(2);
    // Number 2 has just been freed, so a 55 here comes from the file being open already and not
    // from the number. The result must be the same as before, which means that comparing the names
    // as text would not be enough.
    EXPECT_EQ(ErrorOf([&] { OpenAs(files, c.second, "./f", 2); }), c.error);
  }
  WriteFile("f", "content\r\n");
  EXPECT_EQ(ReadFile("f"), "content\r\n");
}

TEST(QuestionFileTest, SystemRefusalsMapToMessageNumbers) {
  ScopedTempDir dir;
  std::filesystem::create_directory("folder");
  WriteFile("plain", "x");
  const std::string too_long(300, 'n');
  // A missing folder gives 76 for records and output, which would create the file, but plain 53
  // for input. Using a file as if it were a folder gives 76 for input too. The name of 300 letters
  // is longer than the 255 bytes that common file systems allow.
  struct Case {
    std::string name;
    Kind kind;
    int error;
  } cases[] = {
      {"folder", Kind::kRecord, 75},  {"folder", Kind::kInput, 75},
      {"folder", Kind::kOutput, 75},  {"no/file", Kind::kRecord, 76},
      {"no/file", Kind::kOutput, 76}, {"no/file", Kind::kInput, 53},
      {"plain/x", Kind::kRecord, 76}, {"plain/x", Kind::kInput, 76},
      {too_long, Kind::kRecord, 64},  {too_long, Kind::kInput, 64},
  };
  for (const Case& c : cases) {
    FileTable files;
    EXPECT_EQ(ErrorOf([&] { OpenAs(files, c.kind, c.name, 1); }), c.error)
        << c.name.substr(0, 10) << " as " << static_cast<int>(c.kind);
    EXPECT_FALSE(files.IsOpen(1));
  }
}

TEST(QuestionFileTest, NoFreeHandleIsError67) {
  ScopedTempDir dir;
  struct rlimit old {};
  getrlimit(RLIMIT_NOFILE, &old);
  // dup returns the lowest free descriptor, and closing it makes it free again. The limit is one
  // above the highest descriptor allowed, so setting it to this number refuses the next open: if 3
  // is the lowest free one, a limit of 3 allows 0 to 2, which are taken.
  int lowest_free = dup(0);
  close(lowest_free);
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  setrlimit(RLIMIT_NOFILE, &tight);
  FileTable files;
  int record_error = ErrorOf([&] { files.OpenRecordFile("r", 1); });
  int text_error =
      ErrorOf([&] { files.OpenTextFile("t", 2, TextMode::kOutput); });
  // The limit holds for the whole process, so it is put back before the results are checked and
  // before other tests need handles.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(record_error, kTooManyFiles);
  EXPECT_EQ(text_error, kTooManyFiles);
}

TEST(QuestionFileTest, ReadOnlyFileOpensForReadingOnly) {
  // Permission bits do not stop root, so the writes expected to fail would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ScopedTempDir dir;
  WriteFile(kQuestionFileName, Record("q", "a"));
  chmod(kQuestionFileName, 0444);
  FileTable files;
  // Opening falls back to reading when writing is not permitted, so the refusal comes later, at
  // the first write.
  files.OpenRecordFile(kQuestionFileName, 1);
  files.ReadRecord(1, 1);
  EXPECT_EQ(BufferText(files), Record("q", "a"));
  EXPECT_EQ(ErrorOf([&] { files.WriteRecord(1, 1); }), kPathFileAccessError);
  // A restriction on others needs a lock that a read-only file cannot take.
  EXPECT_EQ(ErrorOf([&] {
              files.OpenRecordFile(kQuestionFileName, 2, Sharing::kDenyWrite);
            }),
            kPathFileAccessError);
  EXPECT_EQ(ErrorOf([&] {
              files.OpenTextFile(kQuestionFileName, 3, TextMode::kOutput);
            }),
            55);
  // While number 1 held the file, the open for output was refused with 55 before the permission
  // mattered. With nothing open, the same call now meets the permission itself.
  files.CloseAllFiles();
  EXPECT_EQ(ErrorOf([&] {
              files.OpenTextFile(kQuestionFileName, 3, TextMode::kOutput);
            }),
            kPathFileAccessError);
}

TEST(QuestionFileTest, FullDiskIsError61) {
  ScopedTempDir dir;
  FileTable files;
  files.OpenRecordFile(kQuestionFileName, 1);
  files.OpenTextFile("out.txt", 3, TextMode::kOutput);
  // These 5000 bytes are written before the limit applies and stay in the buffer, so the failure
  // comes when the close tries to flush them past 4096 bytes.
  files.WriteFileText(3, std::string(5000, 't'));
  {
    testing::FileSizeLimit limit(4096);
    files.WriteRecord(1, 13);  // bytes 3600 to 3899 still fit
    // Record 14 would cover bytes 3900 to 4199 and so crosses the limit at 4096. The system may
    // accept the first 196 bytes before refusing, and those must not stay in the file, as the
    // length check at the end shows.
    EXPECT_EQ(ErrorOf([&] { files.WriteRecord(1, 14); }), kDiskFull);
    EXPECT_EQ(ErrorOf([&] { files.WriteRecord(1, 100); }), kDiskFull);
    // Buffered text meets the limit when it is flushed by the close.
    EXPECT_EQ(ErrorOf([&] { files.CloseFile(3); }), kDiskFull);
  }
  // A close that fails still gives up the number, so the caller can use it again.
  EXPECT_FALSE(files.IsOpen(3));
  // Record 13 whole, nothing of the records that did not fit.
  EXPECT_EQ(files.FileLength(1), 13 * kRecordSize);
}

}  // namespace
}  // namespace quizday
