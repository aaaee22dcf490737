// Files of 300-byte records: the open that settles which access a run gets
// and which sharing restrictions it holds, and reading and writing one record.
// A record read past the end of the file is zero bytes, never an error.
#pragma once

#include <string>

#include "fs/share_locks.h"
#include "store/question_record.h"

namespace quizday {

// What an open of a record file was granted.
struct RecordAccess {
  bool can_read = false;   // the access granted, which may be less than the
  bool can_write = false;  // descriptor's own
  int refused_error = 0;   // why the access is less than asked (70 or 75)
  std::string refused_advice;  // for a 70: which run refused it
  ShareLocks locks{};      // lock held on each sharing byte
};

// Opens a file of records for reading and writing, asking for less (writing
// only, then reading only) each time the access is refused; creates a missing
// file empty; never shortens an existing one. Only a plain file is opened.
// Returns the descriptor; `granted` tells what it may do.
int OpenRecordDescriptor(const std::string& path, Sharing sharing,
                         RecordAccess& granted);

// Record n, rounded half to even; below 1 is 63.
void ReadRecordAt(int fd, double record_number, QuestionRecord& record);
// A record past the end extends the file; a full disk leaves no part of a
// record behind.
void WriteRecordAt(int fd, double record_number, const QuestionRecord& record);

}  // namespace quizday
