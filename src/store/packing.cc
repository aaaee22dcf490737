#include "store/packing.h"

#include <cerrno>
#include <span>
#include <vector>

#include "console/errors.h"
#include "console/format.h"
#include "fs/replace_file.h"
#include "store/record_stream.h"

namespace quizday {

namespace {

// Copies every record that is not deleted from file 2 into the work file,
// flushes it to disk and renames it over the question file.
void CopyKeptRecords(FileTable& files, PackResult& result) {
  // A "tempfile" left by a run that was cut short, or a link of that name,
  // is removed, never opened: the work file starts empty and is this run's.
  FileReplacement work(kQuestionFileName, nullptr,
                       {.work_name = kWorkFileName, .target_held = true});
  const auto records =
      static_cast<int64_t>(WholePart(RecordCount(files.FileLength(2))));
  RecordReader reader(files, 2);
  RecordWriter writer(work);
  // Whole blocks: byte 0 of each record in the block decides, and each run
  // of kept records is written straight from the block it was read into.
  std::vector<iovec> runs;
  for (int64_t left = records; left > 0;) {
    const std::span<const char> block = reader.NextRecords(left);
    if (block.empty()) break;  // the file was cut short meanwhile
    runs.clear();
    for (size_t at = 0; at < block.size(); at += kRecordSize) {
      result.records_read += 1;
      if (block[at] == ' ') continue;  // deleted
      result.kept_count += 1;
      char* record = const_cast<char*>(block.data() + at);
      if (!runs.empty() &&
          static_cast<char*>(runs.back().iov_base) + runs.back().iov_len == record) {
        runs.back().iov_len += kRecordSize;
      } else {
        runs.push_back({record, kRecordSize});
      }
    }
    left -= static_cast<int64_t>(block.size() / kRecordSize);
    writer.WritePieces(runs);
  }
  writer.Finish();
  // No other open of the old file may stand beside this one when its name
  // goes to the new file: an editor that held it would write to a file no
  // name stands for.
  files.LockExclusively(2);
  work.Commit();
}

}  // namespace

// The kept records go to "tempfile", which is flushed to disk and then renamed
// over QUIZDAY.DBF in one step: at every moment the name holds either the
// whole old file or the whole new one. The old file is replaced only while no
// other open of it stands beside this one.
PackResult PackQuestionFile(FileTable& files) {
  files.CloseAllFiles();

  // The question file first: while another run packs, this one stops here
  // with 70 and leaves that run's work file alone.
  files.OpenRecordFile(kQuestionFileName, 2, Sharing::kDenyWrite);
  PackResult result;
  try {
    CopyKeptRecords(files, result);
  } catch (const QuizdayError&) {
    // The old file is whole; its would-be copy went with the replacement.
    try {
      files.CloseAllFiles();
    } catch (const QuizdayError&) {
    }
    throw;
  }
  // The replaced file stays open: its close frees every block and page it
  // held, which can wait until the closing summary has been shown (the new
  // file is flushed and renamed, and the folder flushed, already).
  files.SetAside(2);
  files.CloseAllFiles();
  return result;
}

}  // namespace quizday
