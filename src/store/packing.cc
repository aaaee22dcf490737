#include "store/packing.h"

#include <cerrno>
#include <cstring>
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
  // Whole blocks: byte 0 of each record in the block decides, and the kept
  // records are moved together within the block it was read into, so that
  // each block is one write, of as few pieces as the disk asks for.
  const int source = files.RecordDescriptor(2, false);
  while (result.records_read < records) {
    const int64_t block_at = result.records_read * kRecordSize;  // in the old file
    const std::span<const char> block = reader.NextRecords(records - result.records_read);
    if (block.empty()) break;  // the file was cut short meanwhile
    char* bytes = const_cast<char*>(block.data());
    size_t kept = 0;  // bytes of kept records at the block's start
    for (size_t at = 0; at < block.size();) {
      // A run of kept records, moved down in one go.
      size_t end = at;
      while (end < block.size() && bytes[end] != ' ') end += kRecordSize;
      if (end > at) {
        if (kept != at) std::memmove(bytes + kept, bytes + at, end - at);
        kept += end - at;
      }
      at = end + kRecordSize;  // past the deleted record that ended the run
    }
    result.records_read += static_cast<int64_t>(block.size() / kRecordSize);
    result.kept_count += static_cast<float>(kept / kRecordSize);
    if (kept == block.size()) {
      // Nothing deleted: the new file may share the old one's disk blocks.
      writer.CopyPiece(source, block_at, block);
    } else if (kept > 0) {
      const iovec piece{bytes, kept};
      writer.WritePieces({&piece, 1});
    }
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
