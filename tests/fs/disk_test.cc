// The order in which every replaced file reaches the disk, seen through the
// disk calls' table: no rename before the new file's flush, the folder
// flushed after it, packing's rename under its exclusive locks; and every
// path again with its writes and creates interrupted (EINTR) half the time.
#include "fs/disk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/share_locks.h"
#include "gtest/gtest.h"
#include "program_fixture.h"
#include "store/file_table.h"
#include "transfer/byte_input.h"
#include "transfer/transfer.h"

namespace quizday {
namespace {

using testing::ReadFile;
using testing::Record;

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

FileId IdOfDescriptor(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? IdOf(st) : FileId{};
}

struct DiskEvent {
  enum Kind { kCreate, kWrite, kFlush, kFolderFlush, kRename } kind;
  FileId file;    // the file written, flushed, made or renamed; the folder
  FileId folder;  // for a rename: the folder the name goes to
  std::string name;  // for a rename: the name it takes
  bool held_alone = false;  // for a rename: no other open may stand beside
};

// The one recording in force; the calls are plain functions.
std::vector<DiskEvent>* recording = nullptr;

void Note(DiskEvent event) {
  if (recording != nullptr) recording->push_back(std::move(event));
}

// Whether some open holds the file's sharing bytes both exclusively.
bool HeldExclusively(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ShareLockRefused(fd, kReadAccessByte, F_RDLCK) &&
                    ShareLockRefused(fd, kWriteAccessByte, F_RDLCK);
  close(fd);
  return held;
}

DiskCalls RecordingCalls() {
  DiskCalls calls = SystemDisk();
  calls.openat = [](int folder, const char* name, int flags, mode_t mode) {
    const int fd = SystemDisk().openat(folder, name, flags, mode);
    if (fd >= 0) Note({DiskEvent::kCreate, IdOfDescriptor(fd), {}, name});
    return fd;
  };
  calls.write = [](int fd, const void* data, size_t size) {
    Note({DiskEvent::kWrite, IdOfDescriptor(fd), {}, {}});
    return SystemDisk().write(fd, data, size);
  };
  calls.pwrite = [](int fd, const void* data, size_t size, off_t offset) {
    Note({DiskEvent::kWrite, IdOfDescriptor(fd), {}, {}});
    return SystemDisk().pwrite(fd, data, size, offset);
  };
  calls.pwritev = [](int fd, const iovec* pieces, int count, off_t offset) {
    Note({DiskEvent::kWrite, IdOfDescriptor(fd), {}, {}});
    return SystemDisk().pwritev(fd, pieces, count, offset);
  };
  calls.copy_file_range = [](int from, off64_t* from_offset, int to,
                             off64_t* to_offset, size_t size, unsigned flags) {
    Note({DiskEvent::kWrite, IdOfDescriptor(to), {}, {}});
    return SystemDisk().copy_file_range(from, from_offset, to, to_offset, size,
                                        flags);
  };
  calls.ftruncate = [](int fd, off_t size) {
    Note({DiskEvent::kWrite, IdOfDescriptor(fd), {}, {}});
    return SystemDisk().ftruncate(fd, size);
  };

  calls.fsync = [](int fd) {
    struct stat st {};
    fstat(fd, &st);
    Note({S_ISDIR(st.st_mode) ? DiskEvent::kFolderFlush : DiskEvent::kFlush,
          IdOf(st), {}, {}});
    return SystemDisk().fsync(fd);
  };
  calls.fdatasync = [](int fd) {
    Note({DiskEvent::kFlush, IdOfDescriptor(fd), {}, {}});
    return SystemDisk().fdatasync(fd);
  };
  calls.renameat = [](int from_folder, const char* from, int to_folder,
                      const char* to) {
    struct stat renamed {}, folder{};
    fstatat(from_folder, from, &renamed, AT_SYMLINK_NOFOLLOW);
    fstatat(to_folder, ".", &folder, 0);
    Note({DiskEvent::kRename, IdOf(renamed), IdOf(folder), to,
          HeldExclusively(to_folder, to)});
    return SystemDisk().renameat(from_folder, from, to_folder, to);
  };
  return calls;
}

// What is wrong with the order of the events: each renamed file flushed
// after its last write and before its rename, and its new folder flushed
// after the rename.
std::string OrderProblems(const std::vector<DiskEvent>& events) {
  std::string problems;
  for (size_t at = 0; at < events.size(); ++at) {
    const DiskEvent& rename = events[at];
    if (rename.kind != DiskEvent::kRename) continue;
    bool flushed = false;
    for (size_t before = at; before-- > 0;) {
      const DiskEvent& event = events[before];
      if (!(event.file == rename.file)) continue;
      if (event.kind == DiskEvent::kFlush) flushed = true;
      if (event.kind == DiskEvent::kWrite || event.kind == DiskEvent::kCreate) {
        break;
      }
    }
    if (!flushed) problems += rename.name + " renamed before its flush; ";
    bool folder_flushed = false;
    for (size_t after = at + 1; after < events.size(); ++after) {
      folder_flushed |= events[after].kind == DiskEvent::kFolderFlush &&
                        events[after].file == rename.folder;
    }
    if (!folder_flushed) problems += "no folder flush after " + rename.name + "; ";
  }
  return problems;
}

class DiskOrderTest : public testing::ProgramTest {
 protected:
  // Runs one of the paths that replace files; what it did must succeed.
  struct Path {
    const char* name;
    std::function<void(DiskOrderTest&)> run;
    std::set<std::string> replaced;
  };

  void MakeBoard() {
    std::vector<std::string> records = NumberedRecords(4);
    records[1] = Record(" deleted", "gone");
    MakeFiles(records);
  }

  static void RunWord(DiskOrderTest& test, const char* word) {
    ASSERT_EQ(test.Run(word), 0);
  }

  // The disk calls of one run of `word`, which must succeed.
  std::vector<DiskEvent> RecordedRun(const char* word) {
    const DiskCalls calls = RecordingCalls();
    std::vector<DiskEvent> events;
    recording = &events;
    {
      DiskCallsOverride in_force(calls);
      EXPECT_EQ(Run(word), 0);
    }
    recording = nullptr;
    return events;
  }

  static void Import(DiskOrderTest&) {
    FileTable files;
    ByteInput input(std::string_view("question,answer\nNew one,Yes\nNew two,No\n"));
    const ImportReport report = ImportQuestions(
        files, input, {}, [](const ImportProblem& problem) {
          ADD_FAILURE() << problem.Text();
        });
    ASSERT_EQ(report.imported, 2);
  }

  const std::vector<Path> paths_ = {
      {"RANDOM", [](DiskOrderTest& t) { RunWord(t, "RANDOM"); },
       {"QUIZDAY.QUE", "QUIZDAY.ANS", "QUIZDAY.DAY"}},
      {"SEQUENCE", [](DiskOrderTest& t) { RunWord(t, "SEQUENCE"); },
       {"QUIZDAY.QUE", "QUIZDAY.ANS", "QUIZDAY.DAY", "QUIZDAY.SEQ"}},
      {"SHUFFLE", [](DiskOrderTest& t) { RunWord(t, "SHUFFLE"); },
       {"QUIZDAY.QUE", "QUIZDAY.ANS", "QUIZDAY.DAY", "QUIZDAY.RND"}},
      {"packing",
       [](DiskOrderTest& t) {
         t.keys.Type("Q");
         RunWord(t, "EDIT");
       },
       {"QUIZDAY.DBF"}},
      {"IMPORT", Import, {"QUIZDAY.DBF"}},
  };
};

TEST_F(DiskOrderTest, EveryReplacedFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
  const DiskCalls calls = RecordingCalls();
  for (const Path& path : paths_) {
    SCOPED_TRACE(path.name);
    MakeBoard();
    std::vector<DiskEvent> events;
    {
      recording = &events;
      DiskCallsOverride in_force(calls);
      path.run(*this);
      recording = nullptr;
    }
    std::set<std::string> renamed;
    for (const DiskEvent& event : events) {
      if (event.kind == DiskEvent::kRename) renamed.insert(event.name);
    }
    EXPECT_EQ(renamed, path.replaced);
    EXPECT_EQ(OrderProblems(events), "");
  }
}

// The bulletins' files are flushed together and their folders once for all
// of them: a bulletin that is a link into a folder of its own still has
// that folder flushed after its rename, and the board's folder too.
TEST_F(DiskOrderTest, ABulletinInAnotherFolderHasThatFolderFlushedToo) {
  MakeBoard();
  ASSERT_EQ(mkdir("shown", 0755), 0);
  ASSERT_EQ(symlink("shown/QUIZDAY.ANS", "QUIZDAY.ANS"), 0);
  struct stat shown_folder {}, board{};
  ASSERT_EQ(stat("shown", &shown_folder), 0);
  ASSERT_EQ(stat(".", &board), 0);
  const std::vector<DiskEvent> events = RecordedRun("RANDOM");
  std::vector<FileId> renamed_into;
  for (const DiskEvent& event : events) {
    if (event.kind == DiskEvent::kRename) renamed_into.push_back(event.folder);
  }
  EXPECT_EQ(renamed_into, (std::vector<FileId>{IdOf(board), IdOf(shown_folder), IdOf(board)}));
  EXPECT_EQ(OrderProblems(events), "");
  EXPECT_NE(ReadFile("shown/QUIZDAY.ANS"), "");
}

// A SHUFFLE run that goes on with its round changes QUIZDAY.RND in place:
// the key it appends flushed before the header that counts it is written,
// the header flushed before any bulletin takes its name, and the shown mark
// cleared only after the bulletins have.
TEST_F(DiskOrderTest, AnAppendedRoundKeyIsFlushedBeforeItsHeaderAndTheHeaderBeforeTheBulletins) {
  MakeBoard();
  ASSERT_EQ(Run("SHUFFLE"), 0);  // a new round: a new file
  struct stat round {};
  ASSERT_EQ(stat("QUIZDAY.RND", &round), 0);
  const std::vector<DiskEvent> events = RecordedRun("SHUFFLE");
  struct stat after {};
  ASSERT_EQ(stat("QUIZDAY.RND", &after), 0);
  EXPECT_EQ(IdOf(after), IdOf(round));  // the same file, not a new one
  // The round file's writes and flushes, and where the bulletins' renames
  // fall among them: W a write, F a flush, R a rename.
  std::string order;
  for (const DiskEvent& event : events) {
    if (event.kind == DiskEvent::kRename) {
      EXPECT_NE(event.name, "QUIZDAY.RND");
      order += 'R';
    } else if (event.file == IdOf(round)) {
      order += event.kind == DiskEvent::kWrite ? 'W' : event.kind == DiskEvent::kFlush ? 'F' : '?';
    }
  }
  EXPECT_EQ(order, "WFWFRRRWF");
  EXPECT_EQ(OrderProblems(events), "");
}

TEST_F(DiskOrderTest, PackingRenamesOnlyWhileNoOtherOpenStandsBesideIt) {
  const DiskCalls calls = RecordingCalls();
  MakeBoard();
  std::vector<DiskEvent> events;
  {
    recording = &events;
    DiskCallsOverride in_force(calls);
    keys.Type("Q");
    ASSERT_EQ(Run("EDIT"), 0);
    recording = nullptr;
  }
  int renames = 0;
  for (const DiskEvent& event : events) {
    if (event.kind != DiskEvent::kRename) continue;
    ++renames;
    EXPECT_TRUE(event.held_alone) << "QUIZDAY.DBF renamed without its exclusive locks";
  }
  EXPECT_EQ(renames, 1);
}

// Every other create and write is interrupted before it starts; the files
// each path leaves must be the same as without.
TEST_F(DiskOrderTest, InterruptedCallsAreTriedAgain) {
  static int calls_made = 0;
  auto interrupted = [] {
    if (++calls_made % 2 == 0) return false;
    errno = EINTR;
    return true;
  };
  static bool (*interrupt)() = +interrupted;
  DiskCalls calls = SystemDisk();
  calls.openat = [](int folder, const char* name, int flags, mode_t mode) {
    return interrupt() ? -1 : SystemDisk().openat(folder, name, flags, mode);
  };
  calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
    return interrupt() ? -1 : SystemDisk().write(fd, data, size);
  };
  calls.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
    return interrupt() ? -1 : SystemDisk().pwrite(fd, data, size, offset);
  };
  calls.pwritev = [](int fd, const iovec* pieces, int count, off_t offset) -> ssize_t {
    return interrupt() ? -1 : SystemDisk().pwritev(fd, pieces, count, offset);
  };
  calls.copy_file_range = [](int from, off64_t* from_offset, int to,
                             off64_t* to_offset, size_t size,
                             unsigned flags) -> ssize_t {
    return interrupt() ? -1
                       : SystemDisk().copy_file_range(from, from_offset, to,
                                                      to_offset, size, flags);
  };
  calls.fallocate = [](int fd, int mode, off_t offset, off_t size) {
    return interrupt() ? -1 : SystemDisk().fallocate(fd, mode, offset, size);
  };
  for (const Path& path : paths_) {
    SCOPED_TRACE(path.name);
    std::map<std::string, std::string> expected;
    for (bool interrupting : {false, true}) {
      MakeBoard();
      std::remove("QUIZDAY.RND");
      calls_made = 0;
      {
        std::optional<DiskCallsOverride> in_force;
        if (interrupting) in_force.emplace(calls);
        path.run(*this);
      }
      if (interrupting) {
        EXPECT_GT(calls_made, 1);
      }
      if (std::string(path.name) == "SHUFFLE") {
        // A draw of its own each run: the round file written under
        // interruptions must carry the round on to its other two questions.
        std::set<std::string> asked = {ReadFile("QUIZDAY.QUE")};
        for (int run = 0; run < 2; ++run) {
          RunWord(*this, "SHUFFLE");
          asked.insert(ReadFile("QUIZDAY.QUE"));
        }
        EXPECT_EQ(asked.size(), 3u);
        continue;
      }
      for (const std::string& name : path.replaced) {
        if (interrupting) {
          EXPECT_EQ(ReadFile(name), expected[name]) << name;
        } else {
          expected[name] = ReadFile(name);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quizday
