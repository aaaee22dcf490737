// The question file QUIZDAY.DBF and the file operations every mode uses.
//
// QUIZDAY.DBF is nothing but 300-byte records one after another: no header,
// no count, no end marker. Record n (from 1) holds bytes (n-1)*300 to
// (n-1)*300+299: a 150-byte question, then a 150-byte answer, each left-aligned
// and padded with blanks. A record whose question begins with a blank is
// deleted. A record read past the end of the file is zero bytes, never an
// error.
//
// Files are known by file numbers 1 to 3. Failures are never returned: each
// raises a QuizdayError carrying the number of its message.
//
// Sharing between processes: each open of a record file takes open-file-
// description locks on two bytes far beyond any end of file, one standing for
// read access and one for write access: a shared lock on the byte of each
// access it has, an exclusive lock on the byte of each access it denies. A
// refused lock is error 70.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quizday {

inline constexpr int kRecordSize = 300;
inline constexpr int kFieldSize = 150;
inline constexpr int kFileCount = 3;

inline constexpr char kQuestionFileName[] = "QUIZDAY.DBF";
inline constexpr char kSequenceFileName[] = "QUIZDAY.SEQ";
inline constexpr char kQuestionBulletinName[] = "QUIZDAY.QUE";
inline constexpr char kAnswerBulletinName[] = "QUIZDAY.ANS";
inline constexpr char kWorkFileName[] = "tempfile";

struct QuestionRecord {
  std::array<char, kRecordSize> bytes{};  // 300 zero bytes at start

  std::span<char> question() { return {bytes.data(), kFieldSize}; }
  std::span<char> answer() { return {bytes.data() + kFieldSize, kFieldSize}; }
  std::span<const char> question() const { return {bytes.data(), kFieldSize}; }
  std::span<const char> answer() const {
    return {bytes.data() + kFieldSize, kFieldSize};
  }
  // A question that begins with a blank marks the record deleted.
  bool deleted() const { return bytes[0] == ' '; }
};

enum class Sharing { kNone, kDenyRead, kDenyWrite };
enum class TextMode { kInput, kOutput };

// Maps a failed system call's errno onto the message numbers.
int ErrorNumberFromErrno(int error);

class FileTable {
 public:
  FileTable() = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;
  ~FileTable();

  // Opens a file of 300-byte records for reading and writing, asking for less
  // (writing only, then reading only) each time the access is refused; creates
  // a missing file empty; never shortens an existing one.
  void OpenRecordFile(std::string_view name, int file_number,
                      Sharing sharing = Sharing::kNone);
  // Fills RecordBuffer from record n, rounded half to even; below 1 is 63.
  void ReadRecord(int file_number, double record_number);
  // Writes RecordBuffer as record n; a record past the end extends the file.
  void WriteRecord(int file_number, double record_number);
  int64_t FileLength(int file_number);

  // Input: error 53 when missing. Output: created, or emptied.
  void OpenTextFile(std::string_view name, int file_number, TextMode mode);
  // The next line without its line end: byte 13 ends a line and a 10 right
  // after it is skipped; zero bytes are dropped; the first byte 26 ends the
  // file; a last line without a line end is read whole; 62 when none is left.
  std::string ReadTextLine(int file_number);
  // Appends the text, and the bytes 13, 10 when asked.
  void WriteFileText(int file_number, std::string_view text,
                     bool line_end = false);
  // Flushes written text to disk (fsync); errors as for writing.
  void SyncFile(int file_number);

  void CloseFile(int file_number);
  void CloseAllFiles();
  bool IsOpen(int file_number) const;

  // The system descriptor under a file number, for the streaming readers and
  // writers; 52 when the number is not open.
  int Descriptor(int file_number) const;

  // Takes exclusive locks on both sharing bytes of an open record file: no
  // other open of the file may stand beside it. Error 70 when one does.
  void LockExclusively(int file_number);

  static void DeleteFile(std::string_view name);
  // Fails with 58 when the new name exists.
  static void RenameFile(std::string_view old_name, std::string_view new_name);

  QuestionRecord RecordBuffer;

 private:
  friend class RecordReader;
  friend class RecordWriter;

  struct OpenFile {
    int fd = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool is_record = false;
    TextMode text_mode = TextMode::kInput;
    bool can_read = false;   // the access granted, which may be less than the
    bool can_write = false;  // descriptor's own
    int refused_error = 0;   // why the access is less than asked (70 or 75)
    std::array<short, 2> locks{};  // lock held on each sharing byte
    std::vector<char> buffer;  // text input read-ahead or output write-behind
    size_t buffer_pos = 0;
    bool at_end = false;

    bool open() const { return fd >= 0; }
    bool record_or_input() const {
      return is_record || text_mode == TextMode::kInput;
    }
  };

  OpenFile& Get(int file_number);
  const OpenFile& Get(int file_number) const;
  // The slot for a new open: 52 outside 1 to 3, 55 when it is in use.
  OpenFile& FreeSlot(int file_number);
  void CheckNotOpenElsewhere(std::string_view name, bool record_or_input);
  void Install(OpenFile& slot, OpenFile&& file);
  void Flush(OpenFile& file);
  void Close(OpenFile& file);

  std::array<OpenFile, kFileCount> files_;
};

}  // namespace quizday
