// The file table: files known by file numbers 1 to 3, record files and text
// files alike, and the one RecordBuffer that every record read fills and
// every record write writes. Failures are never returned: each raises a
// QuizdayError carrying the number of its message.
//
// A file may be open under one number only, except that record files and
// text input may be open together under several: anything else that names
// an open file is 55.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/replace_file.h"
#include "fs/share_locks.h"
#include "store/question_record.h"
#include "store/record_file.h"
#include "store/text_file.h"

namespace quizday {

inline constexpr int kFileCount = 3;

class FileTable : public HeldFiles {
 public:
  FileTable()
      : HeldFiles([](const HeldFiles& self, dev_t device, ino_t inode) {
          return static_cast<const FileTable&>(self).Holds(device, inode);
        }) {}
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;
  ~FileTable();

  // See OpenRecordDescriptor.
  void OpenRecordFile(std::string_view name, int file_number,
                      Sharing sharing = Sharing::kNone);
  // Fills RecordBuffer from record n, rounded half to even; below 1 is 63.
  void ReadRecord(int file_number, double record_number);
  // Writes RecordBuffer as record n; a record past the end extends the file.
  void WriteRecord(int file_number, double record_number);
  int64_t FileLength(int file_number);
  // Writes RecordBuffer as the record after the file's end as it stands at
  // that moment, measured while no other quizday appends, and flushes it to
  // disk; returns its number. A record past kLastRecordNumber is refused
  // with 6 before anything is written.
  double AppendRecord(int file_number);
  // Flushes the records written to disk (fdatasync).
  void SyncRecords(int file_number);

  // See OpenTextDescriptor and ReadTextLine.
  void OpenTextFile(std::string_view name, int file_number, TextMode mode);
  std::string ReadTextLine(int file_number);
  // Appends the text, and the bytes 13, 10 when asked.
  void WriteFileText(int file_number, std::string_view text,
                     bool line_end = false);
  // Flushes written text to disk (fsync); errors as for writing.
  void SyncFile(int file_number);

  void CloseFile(int file_number);
  // Closes files 1 to 3; a file set aside stays open.
  void CloseAllFiles();
  bool IsOpen(int file_number) const;

  // Frees the file number but keeps the file open, with its locks, until
  // CloseSetAside (or the end of the table): for a file whose close is slow
  // and can wait. Only one at a time; one set aside before is closed first.
  void SetAside(int file_number);
  void CloseSetAside();

  // The system descriptor under a file number; 52 when the number is not
  // open.
  int Descriptor(int file_number) const;
  // Whether one of the open files is this file.
  bool Holds(dev_t device, ino_t inode) const;
  // The name a file number was opened under; "" when it is not open.
  std::string NameOf(int file_number) const;
  // The descriptor of an open record file for the streaming readers and
  // writers, once it is known to allow reading (or writing).
  int RecordDescriptor(int file_number, bool for_writing) const;

  // Takes exclusive locks on both sharing bytes of an open record file: no
  // other open of the file may stand beside it. Error 70 when one does.
  void LockExclusively(int file_number);

  QuestionRecord RecordBuffer;

 private:
  struct OpenFile {
    int fd = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool is_record = false;
    RecordAccess record;  // record files
    TextBuffer text;      // text files

    bool open() const { return fd >= 0; }
    bool record_or_input() const {
      return is_record || text.mode == TextMode::kInput;
    }
    bool text_output() const {
      return !is_record && text.mode == TextMode::kOutput;
    }
  };

  OpenFile& Get(int file_number);
  const OpenFile& Get(int file_number) const;
  // The slot for a new open: 52 outside 1 to 3, 55 when it is in use.
  OpenFile& FreeSlot(int file_number);
  void CheckNotOpenElsewhere(std::string_view name, bool record_or_input);
  void Install(OpenFile& slot, OpenFile&& file);
  void Close(OpenFile& file);
  // The index into files_ of a file number already checked to be 1 to 3.
  static std::size_t SlotIndex(int file_number) {
    return static_cast<std::size_t>(file_number - 1);
  }

  std::array<OpenFile, kFileCount> files_;
  int set_aside_fd_ = -1;
};

// Closes every file and ends the run with status 0; the screen stays as it is.
[[noreturn]] void EndProgram(FileTable& files);

}  // namespace quizday
